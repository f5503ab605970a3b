// Identifiers shared by the page's dialog resource and its code.
#pragma once

#define IDD_SYNTH_PAGE 100
#define IDC_WAVEFORM 1001
#define IDC_ATTACK 1002
#define IDC_ATTACK_VALUE 1003
#define IDC_RELEASE 1004
#define IDC_RELEASE_VALUE 1005
#define IDC_VOLUME 1006
#define IDC_VOLUME_VALUE 1007
