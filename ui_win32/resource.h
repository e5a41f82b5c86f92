// Resource and command numbers of rpq-window.exe, shared by the resource script and the code.
#pragma once

#define IDI_APP 1

// The tool-bar pictures, enabled and disabled (grey), in the order of the buttons.
#define IDI_TB_ADD 11
#define IDI_TB_SAVE_LIST 12
#define IDI_TB_REMOVE 13
#define IDI_TB_RUN 14
#define IDI_TB_EXIT 15
#define IDI_TB_ADD_GREY 21
#define IDI_TB_SAVE_LIST_GREY 22
#define IDI_TB_REMOVE_GREY 23
#define IDI_TB_RUN_GREY 24
#define IDI_TB_EXIT_GREY 25
