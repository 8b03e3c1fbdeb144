#include "ui/bot_dialog.h"

#include <commdlg.h>

#include <cstdio>

#include "lobby/lobby_lock.h"
#include "ui/dialog_template.h"
#include "ui/text.h"
#include "ui/text_windows.h"
#include "ui/ui.h"

constexpr WORD CLASS_COMBO = 0x0085;

// UI thread only, while the dialog is shown.
struct BotDialog {
    const BotDialogChoices* choices;
    uint32_t colour; // 0xBBGGRR, as the protocol and COLORREF have it
    COLORREF custom[16];
};

static BotDialog dialog_state;

const DLGTEMPLATE* bot_dialog_template() {
    static DialogTemplate t = [] {
        constexpr DWORD combo = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
        DialogTemplate w;
        w.header(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 40, 40, 200, 126, 15,
                 "Add bot", "MS Shell Dlg");
        w.item(430, CLASS_STATIC, SS_LEFT, 5, 7, 38, 10, "AI:");
        w.item(ID_BOT_AI, CLASS_COMBO, combo, 45, 5, 150, 80);
        w.item(431, CLASS_STATIC, SS_LEFT, 5, 24, 38, 10, "Name:");
        w.item(ID_BOT_NAME, CLASS_EDIT, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 45, 22, 150, 12);
        w.item(432, CLASS_STATIC, SS_LEFT, 5, 41, 38, 10, "Ally:");
        w.item(ID_BOT_ALLY, CLASS_COMBO, combo, 45, 39, 60, 120);
        w.item(433, CLASS_STATIC, SS_LEFT, 112, 41, 20, 10, "ID:");
        w.item(ID_BOT_TEAM, CLASS_COMBO, combo, 135, 39, 60, 120);
        w.item(434, CLASS_STATIC, SS_LEFT, 5, 58, 38, 10, "Side:");
        w.item(ID_BOT_SIDE, CLASS_COMBO, combo, 45, 56, 150, 80);
        w.item(ID_BOT_COLOUR, CLASS_BUTTON, BS_PUSHBUTTON | WS_TABSTOP, 45, 73, 60, 14,
               "Colour...");
        w.item(ID_BOT_COLOUR_TEXT, CLASS_STATIC, SS_LEFT, 112, 76, 80, 10);
        w.item(ID_BOT_STATUS, CLASS_STATIC, SS_LEFT, 5, 92, 190, 10);
        w.item(IDOK, CLASS_BUTTON, BS_DEFPUSHBUTTON | WS_TABSTOP, 90, 106, 50, 16, "Add");
        w.item(IDCANCEL, CLASS_BUTTON, BS_PUSHBUTTON | WS_TABSTOP, 145, 106, 50, 16, "Cancel");
        return w;
    }();
    return t.get();
}

static void add_item(HWND dialog, int id, const std::string& text) {
    SendDlgItemMessageW(dialog, id, CB_ADDSTRING, 0,
                        reinterpret_cast<LPARAM>(from_server(text, false).c_str()));
}

static void show_colour(HWND dialog) {
    char text[16];
    uint32_t c = dialog_state.colour;
    snprintf(text, sizeof text, "#%02X%02X%02X", c & 255, (c >> 8) & 255, (c >> 16) & 255);
    SetDlgItemTextA(dialog, ID_BOT_COLOUR_TEXT, text);
}

static void on_init(HWND dialog) {
    const BotDialogChoices& c = *dialog_state.choices;
    for (const CatalogueAI& ai : c.ais)
        add_item(dialog, ID_BOT_AI,
                 ai.version.empty() ? ai.short_name : ai.short_name + " " + ai.version);
    for (int i = 1; i <= 16; i++) {
        add_item(dialog, ID_BOT_ALLY, "Team " + std::to_string(i));
        add_item(dialog, ID_BOT_TEAM, "ID " + std::to_string(i));
    }
    for (const std::string& side : c.sides) add_item(dialog, ID_BOT_SIDE, side);
    SendDlgItemMessageA(dialog, ID_BOT_AI, CB_SETCURSEL, 0, 0);
    SendDlgItemMessageA(dialog, ID_BOT_ALLY, CB_SETCURSEL, c.first.ally, 0);
    SendDlgItemMessageA(dialog, ID_BOT_TEAM, CB_SETCURSEL, c.first.team, 0);
    SendDlgItemMessageA(dialog, ID_BOT_SIDE, CB_SETCURSEL, c.first.side, 0);
    SetDlgItemTextA(dialog, ID_BOT_NAME, c.first.name.c_str());
    SendDlgItemMessageA(dialog, ID_BOT_NAME, EM_LIMITTEXT, 64, 0);
    dialog_state.colour = c.first.colour;
    show_colour(dialog);
    if (c.ais.empty()) SetDlgItemTextA(dialog, ID_BOT_STATUS, "The content library lists no AI.");
}

static void on_colour(HWND dialog) {
    CHOOSECOLORA choose{};
    choose.lStructSize = sizeof choose;
    choose.hwndOwner = dialog;
    choose.rgbResult = dialog_state.colour;
    choose.lpCustColors = dialog_state.custom;
    choose.Flags = CC_RGBINIT | CC_FULLOPEN;
    if (ChooseColorA(&choose)) dialog_state.colour = choose.rgbResult & 0xffffff;
    show_colour(dialog);
}

static int selected(HWND dialog, int id) {
    return static_cast<int>(SendDlgItemMessageA(dialog, id, CB_GETCURSEL, 0, 0));
}

// The core decides whether the bot may go out; its reason shows here when not.
static bool on_add(HWND dialog) {
    const BotDialogChoices& c = *dialog_state.choices;
    BotChoice bot;
    // The name is sent as typed, in the server's encoding: the core refuses
    // all but letters, digits and "_".
    bot.name = to_server(control_text(GetDlgItem(dialog, ID_BOT_NAME)), false);
    int ai = selected(dialog, ID_BOT_AI);
    if (ai >= 0 && static_cast<size_t>(ai) < c.ais.size()) bot.ai = c.ais[ai];
    bot.ally = static_cast<unsigned>(selected(dialog, ID_BOT_ALLY)) & 15;
    bot.team = static_cast<unsigned>(selected(dialog, ID_BOT_TEAM)) & 15;
    int side = selected(dialog, ID_BOT_SIDE);
    bot.side = side < 0 ? 0 : static_cast<unsigned>(side) & 15;
    bot.colour = dialog_state.colour;
    std::string refusal;
    {
        UiLobbyLock hold;
        refusal = bot_refusal(bot);
        if (refusal.empty() && !host_add_bot(bot)) refusal = "The bot cannot be added";
    }
    if (refusal.empty()) return true;
    SetDlgItemTextA(dialog, ID_BOT_STATUS, refusal.c_str());
    return false;
}

static INT_PTR CALLBACK bot_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        on_init(dialog);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case IDOK:
            if (on_add(dialog)) EndDialog(dialog, IDOK);
            return TRUE;
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        case ID_BOT_COLOUR:
            if (HIWORD(wparam) == BN_CLICKED) on_colour(dialog);
            return TRUE;
        default:
            return FALSE;
        }
    default:
        return FALSE;
    }
}

bool bot_dialog(HWND owner, const BotDialogChoices& choices) {
    dialog_state.choices = &choices;
    return DialogBoxIndirectParamA(app_instance, bot_dialog_template(), owner, bot_dialog_proc,
                                   0) == IDOK;
}
