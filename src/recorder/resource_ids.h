// Numbers of the recorder's resources and controls, shared by the resource script and the
// dialog procedures. The numbers are fixed: hosts and their help files know the dialogs by them.
// Plain #defines, because the resource compiler reads this file too.
#ifndef SVS_RECORDER_RESOURCE_IDS_H
#define SVS_RECORDER_RESOURCE_IDS_H

/* Dialogs */
#define IDD_WAV_SETUP        101  /* "Setup - WAV" */
#define IDD_SAVING           102  /* "Sauvegarde en cours ..." */
#define IDD_RECORDER         1017 /* "Sorvel 32" */
#define IDD_MP3_SETUP        1019 /* "Setup - MP3" */

/* Bitmaps and icon */
#define IDB_CLOCK            104  /* decoration beside the elapsed time */
#define IDB_RECORD           105  /* button "Enregister" */
#define IDB_SETTINGS         106  /* button "Paramètres..." */
#define IDB_SAVE             107  /* button "Sauver ..." */
#define IDB_QUIT             108  /* button "Quitter" */
#define IDB_STATE_RECORDING  109  /* state picture while recording; also in the saving box */
#define IDB_STATE_STOPPED    110  /* state picture when stopped */
#define IDB_STOP             111  /* button "Arrêter" */
#define IDI_RECORDER         1

/* Recorder dialog 1017 */
#define IDC_REC_RECORD       1001
#define IDC_REC_SETTINGS     1002
#define IDC_REC_SAVE         1003
#define IDC_REC_STOP         1015
#define IDC_REC_QUIT         2    /* IDCANCEL: Escape quits too */
#define IDC_REC_STATE_GROUP  1000
#define IDC_REC_STATE_TEXT   1014
#define IDC_REC_FORMAT       1004
#define IDC_REC_STATE_PIC    1026
#define IDC_REC_ELAPSED_LBL  1027
#define IDC_REC_ELAPSED      1005
#define IDC_REC_TYPE         1006
#define IDC_REC_PROGRESS_LBL 1024
#define IDC_REC_PROGRESS     1023 /* the conversion writes its progress here */
#define IDC_REC_EJECT        1025

/* Saving box 102 */
#define IDC_SAVING_TEXT      1029

/* WAV setup 101 */
#define IDC_WAV_8BITS        1006
#define IDC_WAV_16BITS       1008
#define IDC_WAV_MONO         1012
#define IDC_WAV_STEREO       1013
#define IDC_WAV_11025        1009
#define IDC_WAV_22050        1010
#define IDC_WAV_44100        1011
#define IDC_WAV_48000        1001

/* MP3 setup 1019 */
#define IDC_MP3_8BITS        1022
#define IDC_MP3_16BITS       1021
#define IDC_MP3_MONO         1012
#define IDC_MP3_LEFT_MONO    1019
#define IDC_MP3_RIGHT_MONO   1020
#define IDC_MP3_STEREO       1013
#define IDC_MP3_PRIVATE      1017
#define IDC_MP3_COPYRIGHT    1018
#define IDC_MP3_SWAP         1016
#define IDC_MP3_BITRATE_LBL  1000
#define IDC_MP3_BITRATE      1010
#define IDC_MP3_RATE_LBL     1024
#define IDC_MP3_RATE         1009
#define IDC_MP3_HELP         1007

/* The help context of the MP3 setup's "Aide" button */
#define SVS_HELP_CONTEXT_MP3 784

#endif
