// The real login dialog, opened modally as the program opens it, looked at
// from inside its own message loop and closed with Esc.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "account/password.h"
#include "account/settings.h"
#include "protocol/reconnect.h"
#include "tests/support/full_listener.h"
#include "tests/support/script_server.h"
#include "transport/connection.h"
#include "ui/front_end.h"
#include "ui/login_dialog.h"
#include "ui/register_dialog.h"
#include "ui/ui.h"

namespace {

// The server's answers reach the dialog as in the program.
class WindowsFrontEnd : public ::testing::Environment {
  public:
    // Runs once before the first test, so that answers arriving in a dialog's message loop find
    // the Windows front end in place.
    void SetUp() override { set_front_end(&windows_front_end); }
};
// The registration has to happen before the tests start, which initialising this variable brings
// about. googletest owns the object and deletes it.
const auto* environment = ::testing::AddGlobalTestEnvironment(new WindowsFrontEnd);

// "#32770" is the window class Windows gives its dialog boxes. Returning FALSE ends the
// enumeration, so the first match is the one kept.
BOOL CALLBACK is_dialog(HWND w, LPARAM arg) {
    char name[16];
    GetClassNameA(w, name, sizeof name);
    if (strcmp(name, "#32770") != 0) return TRUE;
    *reinterpret_cast<HWND*>(arg) = w;
    return FALSE;
}

// Null while this thread has no dialog. Only windows of the calling thread are looked at, so it
// has to be called on the thread that runs the dialog.
HWND find_dialog() {
    HWND found = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), is_dialog, reinterpret_cast<LPARAM>(&found));
    return found;
}

// What run_dialog() wants done in the dialog. A timer callback gets no argument of its own, so it
// is handed over here; empty means there is nothing to do.
std::function<void(HWND)> inspect;

void CALLBACK on_timer(HWND, UINT, UINT_PTR id, DWORD) {
    HWND dialog = find_dialog();
    // The timer can fire before the dialog exists. It is left running then and tries again at the
    // next tick.
    if (!dialog || !inspect) return;
    // Stopped before the look, which may itself let messages be handled, so that no second tick
    // comes in the middle of it.
    KillTimer(nullptr, id);
    auto look = std::move(inspect);
    // A moved-from std::function may still hold something, so it is emptied explicitly.
    inspect = nullptr;
    look(dialog);
}

// Runs the dialog; `look` is called once from inside its modal loop.
void run_dialog(std::function<void(HWND)> look) {
    inspect = std::move(look);
    // A timer without a window is served by whichever message loop this thread runs, which here is
    // the modal loop inside login_dialog(). The system picks its id and passes it to the callback.
    SetTimer(nullptr, 0, 20, on_timer);
    // Returns when the dialog is closed, so `look` has to see to the closing, as by posting Esc.
    login_dialog();
}

// Reads through the ANSI function, so the result is in the system's code page, cut at 1023 bytes.
// wide_item_text() is there for text the code page cannot hold.
std::string text_of(HWND w) {
    char text[1024];
    GetWindowTextA(w, text, sizeof text);
    return text;
}

std::string class_of(HWND w) {
    char name[64];
    GetClassNameA(w, name, sizeof name);
    return name;
}

std::string encode(const char* password) { return encode_password(password); }

class LoginDialogWindow : public ::testing::Test {
  protected:
    // Does what the program's start would: the module handle the dialogs are created with, and the
    // common controls. LoginFlows inherits it.
    static void SetUpTestSuite() {
        app_instance = GetModuleHandleA(nullptr);
        InitCommonControls();
    }
};

TEST_F(LoginDialogWindow, HasTheSixItemsAndTheSettingsInItsFields) {
    strcpy(login_name, "bob");
    strcpy(login_password, "X03MO1qnZdYdgyfeuILPmQ==");
    _putenv_s("TOBRAKIN_SERVER", "lobby.example:8201");
    bool looked = false;
    run_dialog([&](HWND dialog) {
        looked = true;
        LONG style = GetWindowLongA(dialog, GWL_STYLE);
        EXPECT_EQ(style & (WS_POPUP | WS_CAPTION | DS_MODALFRAME),
                  static_cast<LONG>(WS_POPUP | WS_CAPTION | DS_MODALFRAME));
        EXPECT_EQ(style & WS_SYSMENU, 0) << "no system menu, so no close box";
        EXPECT_EQ(style & DS_SETFONT, 0) << "no font of its own";
        EXPECT_EQ(text_of(dialog), "");

        struct Item {
            int id;
            const char* class_name;
            DWORD style; // besides WS_CHILD and WS_VISIBLE
            int x, y, width, height;
            const char* text;
        } items[] = {
            {IDOK, "Button", BS_DEFPUSHBUTTON, 10, 70, 80, 20, "Connect"},
            {150, "Static", SS_LEFT, 2, 5, 60, 10, "Username:"},
            {151, "Edit", WS_TABSTOP | ES_AUTOHSCROLL, 38, 5, 60, 10, "bob"},
            {152, "Static", SS_LEFT, 2, 17, 60, 10, "Password:"},
            {153, "Edit", WS_TABSTOP | ES_AUTOHSCROLL | ES_PASSWORD, 38, 17, 60, 10,
             "X03MO1qnZdYdgyfeuILPmQ=="},
            {154, "Button", WS_TABSTOP | BS_AUTOCHECKBOX, 20, 30, 60, 10, "Remember"},
            {ID_STAY_CONNECTED, "Button", WS_TABSTOP | BS_AUTOCHECKBOX, 20, 42, 75, 10,
             "Stay connected"},
        };
        // The six and Stay connected, and below them the server, Register and
        // the line that says how the login goes.
        int children = 0;
        for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) children++;
        EXPECT_EQ(children, 11);
        HWND server = GetDlgItem(dialog, ID_SERVER);
        ASSERT_NE(server, nullptr);
        EXPECT_EQ(class_of(server), "Edit");
        EXPECT_EQ(text_of(server), "lobby.example:8201") << "from TOBRAKIN_SERVER";
        EXPECT_EQ(text_of(GetDlgItem(dialog, ID_SERVER_LABEL)), "Server:");
        RECT server_at, connect_at;
        GetWindowRect(server, &server_at);
        GetWindowRect(GetDlgItem(dialog, IDOK), &connect_at);
        EXPECT_GE(server_at.top, connect_at.bottom) << "below the six";
        for (const Item& item : items) {
            SCOPED_TRACE(item.id);
            HWND w = GetDlgItem(dialog, item.id);
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(class_of(w), item.class_name);
            DWORD expected = WS_CHILD | WS_VISIBLE | item.style;
            // The controls add state bits of their own; every bit asked for must be there,
            // and no border or tab stop that was not.
            DWORD actual = static_cast<DWORD>(GetWindowLongA(w, GWL_STYLE));
            EXPECT_EQ(actual & expected, expected);
            EXPECT_EQ(actual & (WS_BORDER | WS_TABSTOP), expected & (WS_BORDER | WS_TABSTOP));
            EXPECT_EQ(GetWindowLongA(w, GWL_EXSTYLE) & WS_EX_CLIENTEDGE, 0);
            // Position and size in dialog units.
            RECT units{item.x, item.y, item.x + item.width, item.y + item.height};
            MapDialogRect(dialog, &units);
            RECT placed;
            GetWindowRect(w, &placed);
            MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&placed), 2);
            EXPECT_EQ(placed.left, units.left);
            EXPECT_EQ(placed.top, units.top);
            EXPECT_EQ(placed.right, units.right);
            EXPECT_EQ(placed.bottom, units.bottom);
            EXPECT_EQ(text_of(w), item.text);
        }
        EXPECT_EQ(SendDlgItemMessageA(dialog, 154, BM_GETCHECK, 0, 0), BST_UNCHECKED);
        EXPECT_EQ(IsDlgButtonChecked(dialog, ID_STAY_CONNECTED), BST_UNCHECKED)
            << "off unless tobrakin.ini says so";
        EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 151)) << "the focus starts in the user name";
        PostMessageA(GetFocus(), WM_KEYDOWN, VK_ESCAPE, 0);
    });
    EXPECT_TRUE(looked);
    // Esc changes nothing.
    EXPECT_STREQ(login_name, "bob");
    EXPECT_STREQ(login_password, "X03MO1qnZdYdgyfeuILPmQ==");
}

TEST_F(LoginDialogWindow, TabMovesAmongTheFieldsAndTheCheckBoxesOnly) {
    login_name[0] = login_password[0] = '\0';
    run_dialog([](HWND dialog) {
        HWND order[5];
        for (HWND& w : order) {
            w = GetFocus();
            SendMessageA(dialog, WM_NEXTDLGCTL, 0, FALSE);
        }
        EXPECT_EQ(order[0], GetDlgItem(dialog, 151));
        EXPECT_EQ(order[1], GetDlgItem(dialog, 153));
        EXPECT_EQ(order[2], GetDlgItem(dialog, 154));
        EXPECT_EQ(order[3], GetDlgItem(dialog, ID_SERVER));
        EXPECT_EQ(order[4], GetDlgItem(dialog, ID_STAY_CONNECTED));
        EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 151)) << "Connect is no tab stop";
        PostMessageA(GetFocus(), WM_KEYDOWN, VK_ESCAPE, 0);
    });
}

// The dialogs against a scripted server, driven as the user would: each step
// runs from a timer inside whichever dialog's modal loop is running (a click
// that opens a modal dialog returns only when it closes), until it says it is
// done; the next step then starts.
struct Step {
    const char* what;
    // Called at every tick until it returns true. Whatever it does before returning false happens
    // again at the next tick, so actions belong after the waiting conditions or must bear
    // repeating.
    std::function<bool()> done;
};

// The login dialog's title is empty; the steps find it by that.
constexpr const char* LOGIN = "";

// The script and its position are globals because on_step() is a plain timer callback without an
// argument. run_script() sets all three before the dialog opens.
std::vector<Step> script;
// Index of the step being waited for; equal to the script's size, it means nothing more is to be
// run.
size_t step_at;
DWORD step_since;

BOOL CALLBACK collect_dialog(HWND w, LPARAM arg) {
    // Hidden dialogs are passed over, so a step that waits for a dialog waits until the user could
    // see it.
    if (class_of(w) == "#32770" && IsWindowVisible(w))
        reinterpret_cast<std::vector<HWND>*>(arg)->push_back(w);
    // Goes on to the next window, since several dialogs can be open at once, unlike in
    // is_dialog().
    return TRUE;
}

std::vector<HWND> dialogs() {
    std::vector<HWND> found;
    EnumThreadWindows(GetCurrentThreadId(), collect_dialog, reinterpret_cast<LPARAM>(&found));
    return found;
}

// The dialog of this title, or null.
HWND dialog_titled(const char* title) {
    for (HWND w : dialogs())
        if (text_of(w) == title) return w;
    return nullptr;
}

void CALLBACK on_step(HWND, UINT, UINT_PTR, DWORD) {
    // The timer runs on after the last step until the dialog has closed.
    if (step_at >= script.size()) return;
    if (script[step_at].done()) {
        // One step per tick, and the clock starts anew, so each step has 20 seconds of its own.
        step_at++;
        step_since = GetTickCount();
    } else if (GetTickCount() - step_since > 20000) {
        // The step's text is what tells which point of the flow was not reached.
        ADD_FAILURE() << "this step never came to pass: " << script[step_at].what;
        // Later ticks then do nothing while the dialogs close.
        step_at = script.size();
        // Every dialog gives up, so that the test ends.
        for (HWND w : dialogs()) PostMessageA(w, WM_COMMAND, IDCANCEL, 0);
    }
}

// Runs the login dialog until it ends; returns whether every step came to pass.
bool run_script(std::vector<Step> steps) {
    script = std::move(steps);
    // Put in front of every script, so that a test's own first step can rely on the login dialog
    // and its items being there.
    script.insert(script.begin(), Step{"the login dialog is shown",
                                       [] { return dialog_titled(LOGIN) != nullptr; }});
    step_at = 0;
    step_since = GetTickCount();
    // Set before the dialog opens, because login_dialog() does not return until it ends. The id is
    // kept, since a timer without a window can be stopped only by it.
    UINT_PTR timer = SetTimer(nullptr, 0, 20, on_step);
    login_dialog();
    // Stopped here, so that a leftover tick cannot run the steps of the next script from another
    // loop.
    KillTimer(nullptr, timer);
    // A dialog that closes early leaves the index short of the end, at the step that was still
    // awaited.
    bool all = step_at == script.size();
    // A dialog ended before its steps did.
    if (!all) ADD_FAILURE() << "the dialog ended before: " << script[step_at].what;
    return all;
}

// Looks the dialog up by its title at every call rather than keeping a handle, since dialogs close
// and open again during a script.
HWND item(const char* dialog, int id) {
    HWND d = dialog_titled(dialog);
    return d ? GetDlgItem(d, id) : nullptr;
}

void set_item(const char* dialog, int id, const char* text) {
    SetWindowTextA(item(dialog, id), text);
}

// Posted, so the step returns at once. A click that opens a modal dialog would otherwise return
// only when that dialog closes, and the script could not move on to the steps inside it.
void click(const char* dialog, int id) { PostMessageA(item(dialog, id), BM_CLICK, 0, 0); }

std::string item_text(const char* dialog, int id) {
    HWND w = item(dialog, id);
    // The made-up text equals none that a step waits for, so a step that polls an item just goes
    // on waiting until its dialog is there.
    return w ? text_of(w) : "(no such item)";
}

bool file_exists(const char* name) { return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES; }

std::string file_text(const char* name) {
    std::string text;
    // Binary mode keeps the \r\n of the file as it is, which the tests compare. A file that is not
    // there reads as empty.
    if (FILE* f = fopen(name, "rb")) {
        char chunk[512];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
        fclose(f);
    }
    return text;
}

// Waits, bounded only against a client that never does it, for what follows a dialog's end.
bool eventually(const std::function<bool()>& condition) {
    // 2000 rounds of 10 ms, about 20 seconds, the same patience as a step of a script has.
    for (int i = 0; i < 2000; i++) {
        if (condition()) return true;
        Sleep(10);
    }
    return false;
}

void write_file(const char* name, const std::string& text) {
    // Binary mode again, so the text lands in the file byte for byte.
    if (FILE* f = fopen(name, "wb")) {
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
}

// The first step of most flows: a name and a password typed, Connect.
Step connect_as(const char* name, const char* password) {
    // Captures the pointers, not the characters, so the strings must live until the step has run;
    // the callers pass literals. The step is done as soon as the click is posted and does not wait
    // for a result.
    return {"Connect", [name, password] {
                set_item(LOGIN, 151, name);
                set_item(LOGIN, 153, password);
                click(LOGIN, IDOK);
                return true;
            }};
}

// Gives each test an empty folder as the current directory, since the settings, the server address
// and the pins are files with relative names, and starts it without a remembered name or password.
class LoginFlows : public LoginDialogWindow {
  protected:
    // Where to go back to. TearDown() needs it before the folder can be removed.
    char old_dir[MAX_PATH];
    std::string dir;
    void SetUp() override {
        // A folder of its own, where the settings file is written.
        GetCurrentDirectoryA(sizeof old_dir, old_dir);
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        // The test's name is part of the folder's, so two tests do not meet in the same files.
        dir = std::string(temp) + "tobrakin-login-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Fails without harm if a broken-off run left the folder behind; the deletions after it
        // then clear the old settings.
        CreateDirectoryA(dir.c_str(), nullptr);
        SetCurrentDirectoryA(dir.c_str());
        DeleteFileA("tobrakin.conf");
        DeleteFileA("tobrakin.ini");
        // These globals keep their values from one test to the next, so a name from an earlier
        // login would otherwise show in the fields.
        login_name[0] = login_password[0] = '\0';
    }
    void TearDown() override {
        // RemoveDirectoryA takes only an empty folder, so its files go first.
        DeleteFileA("tobrakin.conf");
        DeleteFileA("tobrakin.pins");
        DeleteFileA("tobrakin.ini");
        // Must come before the removal: Windows does not remove a folder that is the current
        // directory of a process.
        SetCurrentDirectoryA(old_dir);
        RemoveDirectoryA(dir.c_str());
    }
};

const std::string wrong = "Bad username or password";

TEST_F(LoginFlows, ARefusedLoginShowsTheReasonAndConnectTriesAgain) {
    ScriptServer server;
    run_script({
        {"fields typed, Remember ticked, Connect",
         [&] {
             set_item(LOGIN, 151, "bob");
             set_item(LOGIN, 153, "wrong");
             // Sets the tick directly, without a click. The dialog has to read the box when the
             // login is accepted, as the settings file shows at the end.
             SendMessageA(item(LOGIN, 154), BM_SETCHECK, BST_CHECKED, 0);
             click(LOGIN, IDOK);
             return true;
         }},
        {"the server has the LOGIN", [&] { return server.lines(0).size() == 1; }},
        {"it refuses",
         [&] {
             // Only the start is compared here; the complete line is checked for the second
             // attempt.
             EXPECT_EQ(server.lines(0)[0].rfind("LOGIN bob ", 0), 0u);
             server.send(0, "DENIED " + wrong);
             return true;
         }},
        {"the reason shows, the fields stay as typed",
         [&] {
             if (item_text(LOGIN, 156) !=
                 "Not secure: the connection is not encrypted\r\nLogin refused: " + wrong)
                 return false;
             EXPECT_EQ(item_text(LOGIN, 151), "bob");
             EXPECT_EQ(item_text(LOGIN, 153), "wrong");
             // Connect is usable again after the refusal, or the user could not try another
             // password.
             EXPECT_TRUE(IsWindowEnabled(item(LOGIN, IDOK)));
             EXPECT_FALSE(file_exists("tobrakin.conf")) << "a refused password is not kept";
             return true;
         }},
        {"the right password, Connect again",
         [&] {
             set_item(LOGIN, 153, "open sesame");
             click(LOGIN, IDOK);
             return true;
         }},
        {"the second LOGIN comes on the same connection",
         [&] { return server.lines(0).size() == 2; }},
        {"the server accepts: the dialog ends",
         [&] {
             // lines(0) is the first connection and [1] its second line. The password typed in
             // clear goes out in its encoded form.
             EXPECT_EQ(server.lines(0)[1],
                       "LOGIN bob " + std::string(encode("open sesame")) + " 0 * Tobrakin");
             // A refusal leaves the connection open, so trying again must not make another one.
             EXPECT_EQ(server.connections(), 1);
             server.send(0, "ACCEPTED bob");
             return true;
         }},
    });
    // Written although the first attempt was refused, and with the password that was accepted, in
    // its encoded form.
    EXPECT_EQ(file_text("tobrakin.conf"),
              "username = bob\r\npassword = " + std::string(encode("open sesame")) + "\r\n");
    EXPECT_STREQ(login_name, "bob");
    // An accepted login leaves its connection open after the dialog, so it is ended here for the
    // sake of the next test.
    connection_drop();
}

TEST_F(LoginFlows, ALostConnectionIsToldAndConnectMakesANewOne) {
    ScriptServer server;
    run_script({
        connect_as("bob", "pw"),
        {"the LOGIN arrives, and the server closes",
         [&] {
             // Waits for the LOGIN first, so that the close falls while the client awaits the
             // answer, not while it is still connecting.
             if (server.lines(0).empty()) return false;
             server.close(0);
             return true;
         }},
        {"the dialog says so",
         [&] {
             return item_text(LOGIN, 156) ==
                    "Connection closed by the server\r\nConnect tries again.";
         }},
        {"Connect again",
         [&] {
             click(LOGIN, IDOK);
             return true;
         }},
        {"a new connection carries the LOGIN, and is accepted",
         [&] {
             // Connections are counted from 0, so 1 is the one made by the second Connect.
             if (server.lines(1).empty()) return false;
             server.send(1, "ACCEPTED bob");
             return true;
         }},
    });
    connection_drop();
}

// The connection is made beside the dialog: a server that takes it and never
// greets holds the attempt, and meanwhile the dialog answers at once, keeps
// Connect disabled and ignores a second one; Esc gives the attempt up, and
// nothing is sent on its connection.
TEST_F(LoginFlows, TheDialogAnswersWhileTheConnectionIsMadeAndEscGivesItUp) {
    ScriptServer server(ScriptServer::silent);
    // Written by the other thread. connect_enabled starts as true and answered as false, so both
    // checks fail if that thread does not get to set them.
    std::atomic<bool> answered{false}, connect_enabled{true};
    std::string status;
    std::thread prober;
    run_script({
        {"Connect, and from another thread, once the server has the connection: the "
         "dialog's status, a second Connect, Esc",
         [&] {
             // Looked up here and handed to the thread, because the search covers the calling
             // thread's windows and the other thread has none of these.
             HWND dialog = dialog_titled(LOGIN);
             set_item(LOGIN, 151, "bob");
             set_item(LOGIN, 153, "pw");
             click(LOGIN, IDOK);
             prober = std::thread([&, dialog] {
                 // From here on the client is connected and waits for a greeting that does not
                 // come, which is the state to be probed.
                 eventually([&] { return server.connections() > 0; });
                 char text[64] = "";
                 DWORD_PTR got;
                 // Answered only while the dialog's thread serves its messages.
                 answered = SendMessageTimeoutA(GetDlgItem(dialog, ID_LOGIN_STATUS), WM_GETTEXT,
                                                sizeof text, reinterpret_cast<LPARAM>(text),
                                                SMTO_NORMAL, 1000, &got) != 0;
                 // `status` is a plain string, which is fine because it is read after the join.
                 status = text;
                 connect_enabled = IsWindowEnabled(GetDlgItem(dialog, IDOK)) != FALSE;
                 // Sent as the dialog's own command, because a disabled button would ignore a
                 // click. This way the dialog itself has to turn the second Connect away.
                 PostMessageA(dialog, WM_COMMAND, IDOK, 0);
                 // Posted after the command, so it is handled after it: by the time Esc ends the
                 // dialog, the second Connect has had its chance.
                 PostMessageA(GetDlgItem(dialog, ID_USERNAME), WM_KEYDOWN, VK_ESCAPE, 0);
             });
             return true;
         }},
    });
    // The thread uses locals of this test, so it has to end before they are read or destroyed.
    prober.join();
    EXPECT_TRUE(answered) << "the dialog did not answer while the connection was being made";
    EXPECT_EQ(status, "Connecting...");
    EXPECT_FALSE(connect_enabled);
    // Giving up may take a moment longer than the dialog's end, so the close is waited for.
    EXPECT_TRUE(eventually([&] { return server.closed_by_client(0); }));
    EXPECT_EQ(server.lines(0), std::vector<std::string>{}) << "nothing after Esc";
    EXPECT_EQ(server.connections(), 1) << "the second Connect made no connection";
    EXPECT_FALSE(connection_is_open());
}

TEST_F(LoginFlows, ARefusedConnectionIsToldWithTheSocketErrorAndConnectTriesAgain) {
    // A port that is bound and not listened on: a connection to it is refused.
    SOCKET unused = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the system picks a free one. Keeping the socket bound but not
    // listening holds that port, and nothing else can start to answer on it.
    bind(unused, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int size = sizeof address;
    // Asks which port was picked; it goes into the server's address below.
    getsockname(unused, reinterpret_cast<sockaddr*>(&address), &size);
    _putenv_s("TOBRAKIN_SERVER", ("127.0.0.1:" + std::to_string(ntohs(address.sin_port))).c_str());
    // Made later, inside a step, because at first there must be no server that listens.
    std::unique_ptr<ScriptServer> server;
    run_script({
        connect_as("bob", "pw"),
        {"the dialog tells the refusal with the socket's error code and its text",
         [&] {
             std::string status = item_text(LOGIN, ID_LOGIN_STATUS);
             // "Connecting..." shows first, so the step goes on waiting until the failure is told.
             if (status.rfind("Failed to connect with server: ", 0) != 0) return false;
             // 10061 is WSAECONNREFUSED. The number is the same in every language of Windows, the
             // text after it is not, so only its presence is checked.
             const std::string code = "error 10061: ", again = "\r\nConnect tries again.";
             size_t at = status.find(code);
             EXPECT_NE(at, std::string::npos) << status;
             // If the text were empty, the closing sentence would follow the code directly and the
             // two sides would be equal; one character of text makes the left side greater.
             EXPECT_GT(status.size(), at + code.size() + again.size()) << "no text for the code";
             EXPECT_EQ(status.substr(status.size() - again.size()), again);
             EXPECT_TRUE(IsWindowEnabled(item(LOGIN, IDOK)));
             // A server that listens, typed into the Server field.
             server = std::make_unique<ScriptServer>();
             set_item(LOGIN, ID_SERVER, server->address().c_str());
             click(LOGIN, IDOK);
             return true;
         }},
        {"Connect makes a new connection, which logs in",
         [&] {
             if (server->lines(0).empty()) return false;
             EXPECT_EQ(server->lines(0)[0].rfind("LOGIN bob ", 0), 0u);
             server->send(0, "ACCEPTED bob");
             return true;
         }},
    });
    // Kept open until the dialog has ended, so the port stays refused for the whole first attempt.
    closesocket(unused);
    connection_drop();
}

// The pins file holds another fingerprint for the server than its certificate's.
TEST_F(LoginFlows, AChangedCertificateIsToldWithBothFingerprintsAndNothingFollowsTheHandshake) {
    // The fingerprint of the certificate the peer presents, known only to the script that starts
    // it.
    const char* peer_sha256 = getenv("TOBRAKIN_TLS_PEER_SHA256");
    ASSERT_TRUE(peer_sha256) << "run through tests/support/tls_peer.py";
    ScriptServer server(ScriptServer::tls_relay);
    // A SHA-256 in hexadecimal has 64 digits, so 64 times "a" is well formed but belongs to no
    // certificate used here.
    const std::string at = server.address(), pinned(64, 'a'), pins = at + " " + pinned + "\n";
    // If the two were equal, there would be no change to tell and the test would mean nothing.
    ASSERT_NE(pinned, peer_sha256);
    write_file("tobrakin.pins", pins);
    const std::string told =
        "The certificate of " + at + " has changed: it is SHA-256 " + peer_sha256 +
        ", but tobrakin.pins holds SHA-256 " + pinned +
        " for it. The connection is ended before anything is sent. If the change is expected, "
        "delete the line of " +
        at + " in tobrakin.pins.\r\nConnect tries again.";
    // What a client sends after STLS when it sends nothing but its handshake.
    auto handshake_only = [&](int n) {
        std::vector<int> records = server.tls_records(n);
        // Without records the loop below would check nothing and pass.
        EXPECT_FALSE(records.empty());
        // TLS record types: 20 is a change of cipher, 21 an alert, 22 the handshake. Application
        // data has 23, so a LOGIN sent over the encrypted connection would show up here.
        for (int type : records) EXPECT_TRUE(type == 20 || type == 21 || type == 22) << type;
        EXPECT_EQ(server.lines(n), std::vector<std::string>{}) << "nothing in clear but STLS";
    };
    run_script({
        connect_as("bob", "pw"),
        {"the dialog tells both fingerprints and the file",
         [&] { return item_text(LOGIN, ID_LOGIN_STATUS) == told; }},
        {"the client ends the connection, having sent only its handshake; Connect again",
         [&] {
             // The records are complete only once the client has closed, so the check waits for
             // that.
             if (!server.closed_by_client(0)) return false;
             handshake_only(0);
             EXPECT_TRUE(IsWindowEnabled(item(LOGIN, IDOK)));
             click(LOGIN, IDOK);
             return true;
         }},
        {"a new connection, refused the same way; Esc",
         [&] {
             // The server may see the close before the dialog hears why.
             if (!server.closed_by_client(1) || item_text(LOGIN, ID_LOGIN_STATUS) != told)
                 return false;
             // Both attempts leave the same status text, so the close of connection 1 is what
             // shows that the second one took place.
             handshake_only(1);
             PostMessageA(dialog_titled(LOGIN), WM_COMMAND, IDCANCEL, 0);
             return true;
         }},
    });
    // Neither attempt may put the new fingerprint in the file; accepting a change is left to the
    // user, who deletes the line.
    EXPECT_EQ(file_text("tobrakin.pins"), pins) << "the pin stays as it was";
}

TEST_F(LoginFlows, NamesTheServerWouldNotTakeAreRefusedBeforeAnythingIsSent) {
    // One name for each rule, near its limit: 21 letters against at most 20, and 2 against at
    // least 3. The name with the byte E9 is written in two pieces because "a" is a hexadecimal
    // digit and would otherwise join the escape.
    struct Case {
        const char* name;
        const char* why;
    } cases[] = {
        {"eve LOGIN", "A user name holds only letters, digits, [, ] and _."},
        {"abcdefghijklmnopqrstu", "A user name has at most 20 characters."},
        {"ab", "A user name has at least 3 characters."},
        {"", "Type a user name."},
        {"b\xe9"
         "a",
         "A user name holds only letters, digits, [, ] and _."},
    };
    ScriptServer server;
    std::vector<Step> steps;
    for (const Case& c : cases) {
        // Holds a reference into `cases`, which outlives the script. The step texts are pointers
        // into the same array.
        steps.push_back({c.name, [&c] {
                             set_item(LOGIN, 151, c.name);
                             set_item(LOGIN, 153, "pw");
                             click(LOGIN, IDOK);
                             return true;
                         }});
        // Neighbouring cases have different reasons, so the message left by the case before cannot
        // satisfy this step.
        steps.push_back({c.why, [&c] { return item_text(LOGIN, 156) == c.why; }});
    }
    steps.push_back({"nothing reached the server; Esc", [&] {
                         // Not even a connection is made: the name is checked before connecting.
                         EXPECT_EQ(server.connections(), 0);
                         PostMessageA(dialog_titled(LOGIN), WM_COMMAND, IDCANCEL, 0);
                         return true;
                     }});
    run_script(steps);
}

TEST_F(LoginFlows, TermsAreShownAcceptedWithTheCodeAndARefusalCanBeRetried) {
    ScriptServer server;
    run_script({
        connect_as("newbie", "pw"),
        {"the server sends its terms",
         [&] {
             if (server.lines(0).empty()) return false;
             for (const char* line :
                  {"AGREEMENT Welcome.", "AGREEMENT ", "AGREEMENT 1) Be nice.", "AGREEMENTEND"})
                 server.send(0, line);
             return true;
         }},
        {"they show in a dialog of their own",
         [&] {
             if (!dialog_titled("Terms of the server")) return false;
             // Each AGREEMENT line becomes a line with its own \r\n, and the empty one stays as an
             // empty line between the two.
             EXPECT_EQ(item_text("Terms of the server", 200), "Welcome.\r\n\r\n1) Be nice.\r\n");
             set_item("Terms of the server", 202, "1234");
             click("Terms of the server", IDOK);
             return true;
         }},
        {"Accept sends the code; the server refuses it",
         [&] {
             if (server.lines(0).size() < 2) return false;
             // The code from the field follows the command.
             EXPECT_EQ(server.lines(0)[1], "CONFIRMAGREEMENT 1234");
             server.send(0, "DENIED Wrong verification code");
             return true;
         }},
        {"the refusal shows in the terms' dialog",
         [&] {
             if (item_text("Terms of the server", 203) != "Refused: Wrong verification code")
                 return false;
             // While the terms are open, DENIED answers the confirmation, so the login dialog must
             // not show it as a refused login.
             EXPECT_EQ(item_text(LOGIN, 156).rfind("Login refused", 0), std::string::npos);
             // An empty code has to leave the command bare, without a space after it, as the next
             // step checks.
             set_item("Terms of the server", 202, "");
             click("Terms of the server", IDOK);
             return true;
         }},
        {"Accept again, without a code: accepted, both dialogs end",
         [&] {
             if (server.lines(0).size() < 3) return false;
             // The third line on the same connection: the refused code ended neither the
             // connection nor the dialog.
             EXPECT_EQ(server.lines(0)[2], "CONFIRMAGREEMENT");
             server.send(0, "ACCEPTED newbie");
             return true;
         }},
    });
    // Both modal loops have to end with the one ACCEPTED, that of the terms and that of the login
    // dialog beneath it.
    EXPECT_TRUE(dialogs().empty());
    connection_drop();
}

TEST_F(LoginFlows, DecliningTheTermsEndsTheConnection) {
    ScriptServer server;
    run_script({
        connect_as("newbie", "pw"),
        {"terms",
         [&] {
             if (server.lines(0).empty()) return false;
             server.send(0, "AGREEMENT Rules.");
             server.send(0, "AGREEMENTEND");
             return true;
         }},
        {"Decline",
         [&] {
             if (!dialog_titled("Terms of the server")) return false;
             click("Terms of the server", IDCANCEL);
             return true;
         }},
        {"the connection ends; the login dialog says why",
         [&] {
             // The close and the message come from different sides and in no fixed order, so both
             // are polled for.
             if (!server.closed_by_client(0)) return false;
             return item_text(LOGIN, 156) == "You declined the server's terms: not logged in.";
         }},
        {"Esc",
         [&] {
             PostMessageA(dialog_titled(LOGIN), WM_COMMAND, IDCANCEL, 0);
             return true;
         }},
    });
}

// dialog_titled() stops at the first match, so it could not tell one dialog from two with the same
// title.
int dialogs_titled(const char* title) {
    int n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (HWND w : dialogs()) n += text_of(w) == title;
    return n;
}

// A server that sends its terms again and again: one dialog shows the
// latest, and when the user declines them no other is left behind to accept
// on the connection that has ended.
TEST_F(LoginFlows, TermsSentAgainReplaceThoseShownAndADeclineLeavesNoneBehind) {
    const char* terms = "Terms of the server";
    ScriptServer server;
    run_script({
        connect_as("newbie", "pw"),
        {"the server sends its terms",
         [&] {
             if (server.lines(0).empty()) return false;
             server.send(0, "AGREEMENT First.");
             server.send(0, "AGREEMENTEND");
             return true;
         }},
        {"they show; the server sends them again, three times over",
         [&] {
             if (!dialog_titled(terms)) return false;
             // "Again 1.", "Again 2." and "Again 3." come without a pause, each a complete
             // agreement of its own.
             for (int i = 1; i <= 3; i++) {
                 server.send(0, "AGREEMENT Again " + std::to_string(i) + ".");
                 server.send(0, "AGREEMENTEND");
             }
             return true;
         }},
        {"one dialog shows the latest",
         [&] {
             // Passes over "First." and the earlier repeats until the last is shown. The exact
             // text also shows that the new terms replace the old ones rather than being added to
             // them.
             if (item_text(terms, 200) != "Again 3.\r\n") return false;
             EXPECT_EQ(dialogs_titled(terms), 1);
             click(terms, IDCANCEL);
             return true;
         }},
        {"declined: the connection ends, and no terms are left to accept",
         [&] {
             if (!server.closed_by_client(0)) return false;
             if (item_text(LOGIN, 156) != "You declined the server's terms: not logged in.")
                 return false;
             EXPECT_EQ(dialogs_titled(terms), 0);
             // Declining sends no CONFIRMAGREEMENT, for any of the four agreements received.
             EXPECT_EQ(server.lines(0).size(), 1u) << "nothing but the LOGIN";
             // Esc, on whatever dialog is left, so that the test ends.
             for (HWND w : dialogs()) PostMessageA(w, WM_COMMAND, IDCANCEL, 0);
             return true;
         }},
    });
}

// Terms cut off by a lost connection are that connection's: the next
// connection's terms show alone.
TEST_F(LoginFlows, TermsCutOffByALostConnectionAreNotTheNextOnes) {
    const char* terms = "Terms of the server";
    ScriptServer server;
    run_script({
        connect_as("newbie", "pw"),
        {"the first connection's terms begin, and it is lost",
         [&] {
             if (server.lines(0).empty()) return false;
             // No AGREEMENTEND follows, so this line is collected but not yet shown when the
             // connection is lost.
             server.send(0, "AGREEMENT Old rules, never ended.");
             server.close(0);
             return true;
         }},
        {"Connect again",
         [&] {
             // Searches for the closing words alone, since the reason for the loss stands before
             // them.
             if (item_text(LOGIN, 156).find("Connect tries again.") == std::string::npos)
                 return false;
             click(LOGIN, IDOK);
             return true;
         }},
        {"the new connection's terms",
         [&] {
             if (server.lines(1).empty()) return false;
             server.send(1, "AGREEMENT New rules.");
             server.send(1, "AGREEMENTEND");
             return true;
         }},
        {"they show alone",
         [&] {
             if (!dialog_titled(terms)) return false;
             // If the line kept from the first connection had survived, "Old rules, never ended."
             // would stand in front.
             EXPECT_EQ(item_text(terms, 200), "New rules.\r\n");
             click(terms, IDCANCEL);
             return true;
         }},
        {"Esc",
         [&] {
             // The login dialog is not asked to close until the terms opened above it are gone.
             if (dialog_titled(terms)) return false;
             PostMessageA(dialog_titled(LOGIN), WM_COMMAND, IDCANCEL, 0);
             return true;
         }},
    });
}

TEST_F(LoginFlows, RegisterMakesAnAccountOnAFreshConnection) {
    ScriptServer server;
    const char* title = "Create an account";
    run_script({
        {"a name and a password in the login dialog; Register",
         [&] {
             set_item(LOGIN, 151, "newbie");
             set_item(LOGIN, 153, "secret");
             // Opens a modal dialog from within the login dialog; the steps go on because the
             // timer is served by the new dialog's loop as well.
             click(LOGIN, 155);
             return true;
         }},
        {"the register dialog has them",
         [&] {
             if (!dialog_titled(title)) return false;
             // Name and password are carried over from the login dialog; the repeated password,
             // item 305, is left to the user.
             EXPECT_EQ(item_text(title, 301), "newbie");
             EXPECT_EQ(item_text(title, 303), "secret");
             // Differs in one letter's case, so a comparison that ignored case would let it
             // through.
             set_item(title, 305, "secreT");
             click(title, IDOK);
             return true;
         }},
        {"two passwords that differ are refused at once",
         [&] { return item_text(title, 308) == "The two passwords differ."; }},
        {"the same twice, an e-mail address; Register",
         [&] {
             // Checked here, after the message has shown: the differing passwords were refused
             // without a connection being made.
             EXPECT_EQ(server.connections(), 0);
             set_item(title, 305, "secret");
             set_item(title, 307, "newbie@example.org");
             click(title, IDOK);
             return true;
         }},
        {"REGISTER reaches the server; it refuses",
         [&] {
             if (server.lines(0).empty()) return false;
             EXPECT_EQ(server.lines(0)[0],
                       "REGISTER newbie " + std::string(encode("secret")) + " newbie@example.org");
             server.send(0, "REGISTRATIONDENIED Username already exists.");
             return true;
         }},
        {"the reason shows",
         [&] {
             if (item_text(title, 308) != "Registration refused: Username already exists.")
                 return false;
             set_item(title, 301, "newbie2");
             // An e-mail address is optional. Empty, it has to leave the REGISTER line with two
             // arguments and no space at its end.
             set_item(title, 307, "");
             click(title, IDOK);
             return true;
         }},
        {"a fresh connection for the second try; accepted",
         [&] {
             if (server.lines(1).empty()) return false;
             EXPECT_EQ(server.lines(1)[0], "REGISTER newbie2 " + std::string(encode("secret")));
             // The refused connection is ended when the next try makes its own, so the two are not
             // open side by side.
             EXPECT_TRUE(server.closed_by_client(0));
             server.send(1, "REGISTRATIONACCEPTED");
             return true;
         }},
        {"the login dialog says to log in now, with the new name",
         [&] {
             // The register dialog closes by itself once the account is made.
             if (dialog_titled(title)) return false;
             EXPECT_EQ(item_text(LOGIN, 151), "newbie2");
             // The password comes back in its encoded form, while "secret" was typed.
             EXPECT_EQ(item_text(LOGIN, 153), encode("secret"));
             EXPECT_EQ(item_text(LOGIN, 156).rfind("The account newbie2 is made: log in now.", 0),
                       0u);
             click(LOGIN, IDOK);
             return true;
         }},
        {"Connect logs in on that connection",
         [&] {
             if (server.lines(1).size() < 2) return false;
             // The field already holds the encoded form, and the LOGIN carries the same text: it
             // is recognised and not encoded a second time.
             EXPECT_EQ(server.lines(1)[1],
                       "LOGIN newbie2 " + std::string(encode("secret")) + " 0 * Tobrakin");
             server.send(1, "ACCEPTED newbie2");
             return true;
         }},
    });
    connection_drop();
}

// Stay connected is kept in tobrakin.ini at Connect and offered as kept the
// next time; it is what the core follows when the connection is lost.
TEST_F(LoginFlows, StayConnectedIsKeptAtConnectAndOfferedAgain) {
    ScriptServer server;
    for (bool stay : {true, false}) {
        SCOPED_TRACE(stay);
        int n = stay ? 0 : 1;
        run_script({
            {"the box as kept, turned over",
             [&] {
                 HWND box = item(LOGIN, ID_STAY_CONNECTED);
                 EXPECT_EQ(SendMessageA(box, BM_GETCHECK, 0, 0),
                           stay ? BST_UNCHECKED : BST_CHECKED);
                 SendMessageA(box, BM_SETCHECK, stay ? BST_CHECKED : BST_UNCHECKED, 0);
                 return true;
             }},
            connect_as("bob", "secret"),
            {"the LOGIN; accepted",
             [&] {
                 if (server.lines(n).empty()) return false;
                 server.send(n, "ACCEPTED bob");
                 return true;
             }},
        });
        EXPECT_NE(file_text("tobrakin.ini").find(stay ? "stay=1" : "stay=0"), std::string::npos)
            << file_text("tobrakin.ini");
        EXPECT_EQ(reconnect_staying(), stay);
        connection_drop();
    }
    reconnect_stay(false);
}

// The server typed in the dialog is the one connected to, and kept with the
// login under Remember. The remembered password shows only while the field
// names the server it was remembered for.
TEST_F(LoginFlows, TheServerFieldChoosesTheServerAndTheRememberedPasswordGoesWithIt) {
    ScriptServer remembered, other;
    const std::string kept = "X03MO1qnZdYdgyfeuILPmQ==";
    write_file("tobrakin.ini", "[server]\r\naddress=" + remembered.address() + "\r\n");
    strcpy(login_name, "bob");
    strcpy(login_password, kept.c_str());
    _putenv_s("TOBRAKIN_SERVER", "");
    run_script({
        {"the remembered server, and its password",
         [&] {
             EXPECT_EQ(item_text(LOGIN, ID_SERVER), remembered.address());
             EXPECT_EQ(item_text(LOGIN, ID_PASSWORD), kept);
             set_item(LOGIN, ID_SERVER, other.address().c_str());
             return true;
         }},
        {"another server: the password goes",
         [&] { return item_text(LOGIN, ID_PASSWORD).empty(); }},
        {"the remembered one again: the password is back",
         [&] {
             set_item(LOGIN, ID_SERVER, remembered.address().c_str());
             return item_text(LOGIN, ID_PASSWORD) == kept;
         }},
        {"the other server, a password typed, Remember, Connect",
         [&] {
             set_item(LOGIN, ID_SERVER, other.address().c_str());
             set_item(LOGIN, ID_PASSWORD, "typed");
             SendMessageA(item(LOGIN, ID_REMEMBER), BM_SETCHECK, BST_CHECKED, 0);
             click(LOGIN, IDOK);
             return true;
         }},
        {"the LOGIN reaches that server alone; accepted",
         [&] {
             if (other.lines(0).empty()) return false;
             EXPECT_EQ(other.lines(0)[0], "LOGIN bob " + encode("typed") + " 0 * Tobrakin");
             EXPECT_EQ(remembered.connections(), 0);
             other.send(0, "ACCEPTED bob");
             return true;
         }},
    });
    EXPECT_EQ(file_text("tobrakin.conf"),
              "username = bob\r\npassword = " + encode("typed") + "\r\n")
        << "the settings file keeps its two lines";
    EXPECT_NE(file_text("tobrakin.ini").find("address=" + other.address()), std::string::npos)
        << file_text("tobrakin.ini");
    connection_drop();

    // TOBRAKIN_SERVER names another server than the one remembered: its field
    // shows it, and the remembered password is not offered for it.
    _putenv_s("TOBRAKIN_SERVER", remembered.address().c_str());
    strcpy(login_password, encode("typed").c_str());
    run_dialog([&](HWND dialog) {
        EXPECT_EQ(text_of(GetDlgItem(dialog, ID_SERVER)), remembered.address());
        EXPECT_EQ(text_of(GetDlgItem(dialog, ID_PASSWORD)), "");
        PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    });
}

TEST_F(LoginFlows, AServerThatIsNoHostOrHostAndPortIsRefusedBeforeAnythingIsSent) {
    ScriptServer server;
    std::vector<Step> steps;
    // In turn: an empty port, a port that is no number, one above 65535, no host, and a space
    // inside the host.
    for (const char* typed :
         {"lobby.example:", "lobby.example:http", "lobby.example:70000", ":8200", "two words"}) {
        steps.push_back({typed, [typed] {
                             set_item(LOGIN, ID_SERVER, typed);
                             // Uses the action of a step directly: the fields are filled and
                             // Connect is clicked, and the waiting is left to the next step.
                             connect_as("bob", "pw").done();
                             return true;
                         }});
        // The message repeats what was typed, so the one left from the case before cannot match.
        steps.push_back({"refused", [typed] {
                             return item_text(LOGIN, ID_LOGIN_STATUS) ==
                                    std::string("The server is host or host:port, not \"") + typed +
                                        "\".";
                         }});
    }
    steps.push_back({"nothing reached any server; Esc", [&] {
                         EXPECT_EQ(server.connections(), 0);
                         EXPECT_TRUE(IsWindowEnabled(item(LOGIN, IDOK)));
                         PostMessageA(dialog_titled(LOGIN), WM_COMMAND, IDCANCEL, 0);
                         return true;
                     }});
    run_script(steps);
}

// Register while a LOGIN waits for its answer: the registration's connection
// takes the place of the login's. However the Register dialog is left
// afterwards, Connect works again.
TEST_F(LoginFlows, EveryWayOutOfRegisterLeavesTheLoginDialogUsable) {
    const char* title = "Create an account";
    // How the registration ends and how its dialog is left. Each case runs the whole flow below
    // with a server of its own.
    struct Case {
        const char* description;
        std::function<void(ScriptServer&)> registration_ends;
        const char* way_out; // the command that leaves the Register dialog
    } cases[] = {
        {"refused, then Cancel",
         [](ScriptServer& server) {
             server.send(1, "REGISTRATIONDENIED Username already exists.");
         },
         "Cancel"},
        {"its connection lost, then Esc", [](ScriptServer& server) { server.close(1); }, "Esc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        ScriptServer server;
        run_script({
            connect_as("bob", "pw"),
            {"the LOGIN waits for its answer; Register",
             [&] {
                 // The server having the LOGIN is not enough; the dialog must also have reached
                 // the state of waiting, which is where Register is pressed.
                 if (server.lines(0).empty() ||
                     item_text(LOGIN, ID_LOGIN_STATUS).find("Logging in...") == std::string::npos)
                     return false;
                 // Disabled during the wait, so the last part of the test shows that something has
                 // enabled it again.
                 EXPECT_FALSE(IsWindowEnabled(item(LOGIN, IDOK)));
                 click(LOGIN, ID_REGISTER);
                 return true;
             }},
            {"the register dialog; Register in it",
             [&] {
                 if (!dialog_titled(title)) return false;
                 set_item(title, 303, "pw");
                 set_item(title, 305, "pw");
                 click(title, IDOK);
                 return true;
             }},
            {"REGISTER on a connection of its own; it ends",
             [&] {
                 // Connection 1: the registration does not use the connection on which the LOGIN
                 // is waiting.
                 if (server.lines(1).empty()) return false;
                 c.registration_ends(server);
                 return true;
             }},
            {"the register dialog says so; left",
             [&] {
                 std::string status = item_text(title, ID_REGISTER_STATUS);
                 // Either text will do, since the case decides whether the server refused or
                 // closed.
                 if (status.find("Registration refused") == std::string::npos &&
                     status.find("Connection closed") == std::string::npos)
                     return false;
                 // Turned into a string so that the contents are compared and not the pointers.
                 if (std::string(c.way_out) == "Cancel")
                     click(title, IDCANCEL);
                 else
                     PostMessageA(item(title, ID_REGISTER_NAME), WM_KEYDOWN, VK_ESCAPE, 0);
                 return true;
             }},
            {"the login dialog is usable: Connect",
             [&] {
                 // Both have to hold: the register dialog gone, and Connect free again although
                 // the LOGIN from before was not answered.
                 if (dialog_titled(title) || !IsWindowEnabled(item(LOGIN, IDOK))) return false;
                 click(LOGIN, IDOK);
                 return true;
             }},
            {"a LOGIN on a new connection or the registration's; accepted",
             [&] {
                 // Starts at 1 because connection 0 still holds the first LOGIN, which would match
                 // at once. The last line is the one looked at, since on the registration's
                 // connection a REGISTER stands before the LOGIN.
                 for (int n = 1; n < server.connections(); n++) {
                     std::vector<std::string> lines = server.lines(n);
                     if (!lines.empty() && lines.back().rfind("LOGIN bob ", 0) == 0) {
                         server.send(n, "ACCEPTED bob");
                         return true;
                     }
                 }
                 return false;
             }},
        });
        // The next round needs to start without a connection.
        connection_drop();
    }
}

// Esc while the connection itself is pending ends the dialog at once; the
// next Connect is not held up by the attempt given up.
TEST_F(LoginFlows, EscWhileTheConnectIsPendingEndsTheDialogAtOnce) {
    FullListener full;
    _putenv_s("TOBRAKIN_SERVER", full.server.name().c_str());
    run_script({
        connect_as("bob", "pw"),
        {"Connecting...; Esc",
         [&] {
             if (item_text(LOGIN, ID_LOGIN_STATUS) != "Connecting...") return false;
             Sleep(500);
             EXPECT_TRUE(connection_opening()) << "the connect waits";
             PostMessageA(item(LOGIN, ID_USERNAME), WM_KEYDOWN, VK_ESCAPE, 0);
             return true;
         }},
    });
    EXPECT_FALSE(connection_opening()) << "the attempt was given up";
    ScriptServer server;
    run_script({
        connect_as("bob", "pw"),
        {"a new Connect logs in at once",
         [&] {
             if (server.lines(0).empty()) return false;
             server.send(0, "ACCEPTED bob");
             return true;
         }},
    });
    connection_drop();
}

// The server's words in the dialogs' status lines and the terms: from UTF-8
// toward today's server, read back wide, an invalid byte as U+FFFD; byte for
// byte in the code page toward the older one.
struct DialogText {
    const char* what;
    // What the server puts on the wire, sent as it stands in both modes.
    std::string bytes;
    std::wstring shown; // as today's server means it
};
// Each text uses another part of the conversion. The bytes D0 9D are one letter, U+041D; C3 A9 is
// U+00E9; and FF cannot occur in UTF-8, so it alone becomes U+FFFD while the letters around it
// stay.
const DialogText dialog_texts[] = {
    {"Cyrillic", "\xD0\x9D\xD0\xB5\xD1\x82", L"\u041D\u0435\u0442"},
    {"accents", "R\xC3\xA9sum\xC3\xA9 \xC3\xBC", L"R\u00E9sum\u00E9 \u00FC"},
    {"an invalid byte",
     "no\xFF"
     "pe",
     L"no\uFFFDpe"},
};

// The ANSI functions would turn letters outside the code page into substitutes, and Cyrillic could
// then not be compared.
std::wstring wide_item_text(const char* dialog, int id) {
    wchar_t text[1024] = L"";
    GetWindowTextW(item(dialog, id), text, 1024);
    return text;
}

bool ends_with(const std::wstring& text, const std::wstring& end) {
    // The length is tested first: the sizes are unsigned, and the difference would wrap around for
    // a text shorter than its end.
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}
bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Whether the item shows what the server meant: `before` and the text.
bool shows(bool todays, const char* dialog, int id, const std::string& before,
           const DialogText& text, const std::string& after = "") {
    // Only the end is compared, because a status line may begin with the remark that the
    // connection is not encrypted. `before` and `after` are widened character by character, which
    // is right for the ASCII they hold.
    if (todays)
        return ends_with(wide_item_text(dialog, id), std::wstring(before.begin(), before.end()) +
                                                         text.shown +
                                                         std::wstring(after.begin(), after.end()));
    // Toward the older server the bytes are expected back unchanged through the ANSI functions, so
    // no conversion enters into it.
    return ends_with(item_text(dialog, id), before + text.bytes + after);
}

TEST_F(LoginFlows, TheServersWordsShowAsItMeansThem) {
    const char* terms = "Terms of the server";
    const char* account = "Create an account";
    // Two kinds of server and three texts make six rounds, each with its own server, going through
    // every place where the server's words are shown.
    for (bool todays : {true, false}) {
        for (const DialogText& text : dialog_texts) {
            SCOPED_TRACE(std::string(todays ? "today's server, " : "the older server, ") +
                         text.what);
            ScriptServer server(todays ? ScriptServer::todays : ScriptServer::plain);
            run_script({
                connect_as("bob", "pw"),
                {"the server sends terms in its words",
                 [&] {
                     if (server.lines(0).empty()) return false;
                     server.send(0, "AGREEMENT " + text.bytes);
                     server.send(0, "AGREEMENTEND");
                     return true;
                 }},
                {"they show; Accept",
                 [&] {
                     // The text is part of the condition, so a wrong conversion shows as this step
                     // never being done, with its name in the failure.
                     if (!dialog_titled(terms) || !shows(todays, terms, 200, "", text, "\r\n"))
                         return false;
                     click(terms, IDOK);
                     return true;
                 }},
                {"the server refuses the terms' confirmation",
                 [&] {
                     // The second line on this connection is the confirmation of the terms, so the
                     // DENIED answers that and not the LOGIN.
                     if (server.lines(0).size() < 2) return false;
                     server.send(0, "DENIED " + text.bytes);
                     return true;
                 }},
                {"the refusal shows; Decline",
                 [&] {
                     if (!shows(todays, terms, 203, "Refused: ", text)) return false;
                     click(terms, IDCANCEL);
                     return true;
                 }},
                {"Connect again; refused",
                 [&] {
                     if (dialog_titled(terms)) return false;
                     click(LOGIN, IDOK);
                     return true;
                 }},
                {"the server refuses the login",
                 [&] {
                     // Declining ended connection 0, so this LOGIN comes on connection 1.
                     if (server.lines(1).empty()) return false;
                     server.send(1, "DENIED " + text.bytes);
                     return true;
                 }},
                {"the reason shows; Register",
                 [&] {
                     if (!shows(todays, LOGIN, ID_LOGIN_STATUS, "Login refused: ", text))
                         return false;
                     click(LOGIN, ID_REGISTER);
                     return true;
                 }},
                {"the account's fields; Register",
                 [&] {
                     if (!dialog_titled(account)) return false;
                     // Name and password are carried over from the login dialog, so the repeated
                     // password is what remains to be filled in.
                     set_item(account, 305, "pw");
                     click(account, IDOK);
                     return true;
                 }},
                {"the server refuses the account",
                 [&] {
                     // A registration makes a fresh connection, the third of the round.
                     if (server.lines(2).empty()) return false;
                     server.send(2, "REGISTRATIONDENIED " + text.bytes);
                     return true;
                 }},
                {"the reason shows; Cancel, and Esc",
                 [&] {
                     if (!shows(todays, account, 308, "Registration refused: ", text)) return false;
                     // Posted before the login dialog's Cancel, so the inner dialog is told to
                     // close first.
                     click(account, IDCANCEL);
                     PostMessageA(dialog_titled(LOGIN), WM_COMMAND, IDCANCEL, 0);
                     return true;
                 }},
            });
            // Ends whatever the round left open before the next server starts.
            connection_drop();
        }
    }
}

} // namespace
