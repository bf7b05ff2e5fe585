// The byte path of the output, the same on every system: writes are gathered into pieces of
// 64 KiB before the system is called (output_forms.h).
#include "frontend/files/output_forms.h"

namespace svs::files {

bool output_flush(Output &out, std::string &why) {
    if (out.pending.empty()) return true;
    const bool ok = output_send(out, out.pending.data(), out.pending.size(), why);
    out.pending.clear();
    return ok;
}

bool output_write(Output &out, const void *data, size_t n, std::string &why) {
    const unsigned char *p = static_cast<const unsigned char *>(data);
    out.written += n;
    if (out.pending.size() + n > out.pending.capacity() && !output_flush(out, why)) return false;
    if (n >= out.pending.capacity()) return output_send(out, p, n, why);
    out.pending.insert(out.pending.end(), p, p + n);
    return true;
}

} // namespace svs::files
