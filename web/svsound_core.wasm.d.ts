// The package's .wasm file as a bundler's asset: with esbuild's --loader:.wasm=file (or an
// asset rule of another bundler) its import is the URL of the bundle's copy, for
// createSvsound({ wasm }).
declare const url: string;
export default url;
