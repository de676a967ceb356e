// Resource IDs of the program, shared by the resource script, the code and
// the tests that drive the real window.
#pragma once

#define IDD_MAIN_DIALOG 102
#define IDR_MAINFRAME 128

#define IDC_BUTTON_INSTALL 1001
#define IDC_COMBO_LANGUAGE 1004
#define IDC_COMBO_VOICE 1005
#define IDC_STATIC_LANGUAGE 1006
#define IDC_STATIC_VOICE 1007
#define IDC_STATIC_INFO 1008

// Resource type of dialog initialisation data.
#define RT_DLGINIT 240
