// The Map page under Wine: the picture the static control shows, read back
// from the bitmap it holds and from the screen; when it is rendered again;
// its re-posting on layout; and the release of every bitmap it ever showed.
// The content double serves the minimaps (ui_driver.cpp: glacier_pixel).
#include <gtest/gtest.h>

#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "protocol/dispatcher.h"
#include "tests/support/fake_content.h"
#include "tests/support/status_bits.h"
#include "tests/support/ui_driver.h"
#include "ui/battle_room.h"
#include "ui/ui.h"

namespace {

struct Area {
    int ally;
    int left, top, right, bottom;
};

// The picture as the map page must show it: each 5-6-5 pixel widened with its
// low bits zero, then 50 more green in my ally team's area and 50 more red in
// every other one, up to 255. Areas never set (all zero) tint nothing.
uint32_t expected_pixel(uint16_t p, int x, int y, const std::vector<Area>& areas, int my_ally) {
    int red = (p >> 11) << 3, green = ((p >> 5) & 63) << 2, blue = (p & 31) << 3;
    for (const Area& a : areas) {
        if (!a.left && !a.top && !a.right && !a.bottom) continue;
        bool in = 256 * a.left <= 200 * x && 200 * x <= 256 * a.right && 256 * a.top <= 200 * y &&
                  200 * y <= 256 * a.bottom;
        if (!in) continue;
        int& channel = a.ally == my_ally ? green : red;
        channel = std::min(channel + 50, 255);
    }
    return static_cast<uint32_t>(red << 16 | green << 8 | blue);
}

HBITMAP shown_bitmap() {
    return reinterpret_cast<HBITMAP>(
        SendMessageA(room_control(ROOM_MINIMAP), STM_GETIMAGE, IMAGE_BITMAP, 0));
}

// The bitmap's pixels, rows from the top, as 0x00RRGGBB.
std::vector<uint32_t> pixels_of(HBITMAP bitmap) {
    std::vector<uint32_t> pixels(256 * 256);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = 256;
    info.bmiHeader.biHeight = -256;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    int lines = GetDIBits(screen, bitmap, 0, 256, pixels.data(), &info, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(lines, 256);
    for (uint32_t& p : pixels) p &= 0xFFFFFF;
    return pixels;
}

// A top-down 32-bit DIB section of width x height selected into a memory DC.
struct Canvas {
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ before;
    uint32_t* words;
    Canvas(int width, int height) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        HDC screen = GetDC(nullptr);
        dc = CreateCompatibleDC(screen);
        ReleaseDC(nullptr, screen);
        void* bits = nullptr;
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        before = SelectObject(dc, bitmap);
        words = static_cast<uint32_t*>(bits);
        std::fill(words, words + width * height, 0x123456u);
    }
    std::vector<uint32_t> read(int n) {
        GdiFlush();
        std::vector<uint32_t> result(words, words + n);
        for (uint32_t& p : result) p &= 0xFFFFFF;
        return result;
    }
    ~Canvas() {
        SelectObject(dc, before);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
};

// What the control paints into a client area of width x height.
std::vector<uint32_t> painted_pixels(HWND control, int width, int height) {
    Canvas canvas(width, height);
    SendMessageA(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas.dc), PRF_CLIENT);
    return canvas.read(width * height);
}

// The 256 x 256 picture stretched to width x height as GDI does it.
std::vector<uint32_t> stretched(const std::vector<uint32_t>& picture, int width, int height) {
    Canvas source(256, 256), target(width, height);
    std::copy(picture.begin(), picture.end(), source.words);
    StretchBlt(target.dc, 0, 0, width, height, source.dc, 0, 0, 256, 256, SRCCOPY);
    return target.read(width * height);
}

std::string hex(uint32_t v) {
    char text[16];
    snprintf(text, sizeof text, "%06X", static_cast<unsigned>(v));
    return text;
}

std::string add_start_rect(const Area& a) {
    return "ADDSTARTRECT " + std::to_string(a.ally) + " " + std::to_string(a.left) + " " +
           std::to_string(a.top) + " " + std::to_string(a.right) + " " + std::to_string(a.bottom);
}

std::string cbs_line(uint32_t status) {
    return "CLIENTBATTLESTATUS me " + std::to_string(status) + " 0";
}

int minimap_requests() {
    int n = 0;
    for (const std::string& call : fake_content_calls())
        if (call.rfind("GetMinimap ", 0) == 0) n++;
    return n;
}

class Minimap : public ::testing::Test {
  protected:
    void SetUp() override { reset_client(); }
};

TEST_F(Minimap, MapPageShowsTheMinimapWithTheStartAreasTinted) {
    const int my_ally = 2;
    enter_default_battle(PLAYER | SYNCED | ally(my_ally));
    std::vector<Area> areas = {{2, 0, 0, 100, 100},
                               {5, 50, 50, 150, 150},
                               {7, 50, 50, 150, 150},
                               {9, 190, 0, 250, 20},
                               {11, 150, 150, 100, 180}};
    Lines lines;
    for (const Area& a : areas) lines.push_back(add_start_rect(a));
    feed(lines);
    choose_tab(2);
    ASSERT_TRUE(IsWindowVisible(room_control(ROOM_MINIMAP)));

    HBITMAP bitmap = shown_bitmap();
    ASSERT_NE(bitmap, nullptr);
    BITMAP info{};
    ASSERT_EQ(GetObjectA(bitmap, sizeof info, &info), static_cast<int>(sizeof info));
    EXPECT_EQ(info.bmWidth, 256);
    EXPECT_EQ(info.bmHeight, 256);
    EXPECT_EQ(info.bmBitsPixel, 32);
    EXPECT_EQ(info.bmPlanes, 1);

    std::vector<uint32_t> pixels = pixels_of(bitmap);
    int wrong = 0;
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 256; x++) {
            uint32_t want = expected_pixel(glacier_pixel(x, y), x, y, areas, my_ally);
            if (pixels[y * 256 + x] != want && wrong++ < 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << hex(pixels[y * 256 + x])
                              << ", not " << hex(want);
        }
    EXPECT_EQ(wrong, 0);
    // By hand: white in my area only; the corner that both foreign areas and
    // mine reach; just outside mine; the last pixel, black and untinted.
    EXPECT_EQ(hex(pixels[0]), "F8FFF8");
    uint16_t p = glacier_pixel(128, 128);
    int r = (p >> 11) << 3, g = ((p >> 5) & 63) << 2, b = (p & 31) << 3;
    EXPECT_EQ(hex(pixels[128 * 256 + 128]),
              hex(std::min(r + 100, 255) << 16 | std::min(g + 50, 255) << 8 | b));
    p = glacier_pixel(129, 129);
    r = (p >> 11) << 3, g = ((p >> 5) & 63) << 2, b = (p & 31) << 3;
    EXPECT_EQ(hex(pixels[129 * 256 + 129]), hex(std::min(r + 100, 255) << 16 | g << 8 | b));
    EXPECT_EQ(hex(pixels[255 * 256 + 255]), "000000");

    // And the control paints them, from the top-left of its client area.
    RECT client;
    GetClientRect(room_control(ROOM_MINIMAP), &client);
    ASSERT_GT(client.right, 200);
    ASSERT_GT(client.bottom, 200);
    // Wine stretches the picture into the client area, which the border makes
    // smaller than the bitmap; the reference is the same stretch of the
    // expected picture.
    std::vector<uint32_t> painted =
        painted_pixels(room_control(ROOM_MINIMAP), client.right, client.bottom);
    std::vector<uint32_t> reference = stretched(pixels, client.right, client.bottom);
    wrong = 0;
    for (int y = 0; y < client.bottom; y++)
        for (int x = 0; x < client.right; x++)
            if (painted[y * client.right + x] != reference[y * client.right + x] && wrong++ < 5)
                ADD_FAILURE() << "painted (" << x << ", " << y << ") is "
                              << hex(painted[y * client.right + x]) << ", not "
                              << hex(reference[y * client.right + x]);
    EXPECT_EQ(painted[0], pixels[0]);
    EXPECT_EQ(painted[client.bottom * client.right - 1], pixels[255 * 256 + 255]);
    EXPECT_EQ(wrong, 0);
}

TEST_F(Minimap, AMapTheLibraryDoesNotKnowGivesAnEmptyPage) {
    enter_default_battle(PLAYER | SYNCED);
    feed({"ADDSTARTRECT 0 0 0 200 200"});
    choose_tab(2);
    ASSERT_NE(shown_bitmap(), nullptr);
    feed({"LEFTBATTLE 1 me", battle_opened(2, "alice", 300, "Red Mesa", "t", "Iron Tide"),
          "JOINBATTLE 2 200", "JOINEDBATTLE 2 me"});
    EXPECT_EQ(shown_bitmap(), nullptr) << "the battle before's map is still shown";
    feed({"ADDSTARTRECT 1 0 0 100 100"});
    EXPECT_EQ(shown_bitmap(), nullptr);
}

// A burst that leaves one battle for another: the picture made at its
// catch-up is the new battle's map, with the new battle's areas alone and my
// ally team there.
TEST_F(Minimap, OneBurstIntoAnotherBattleShowsThatBattlesMapAndAreas) {
    enter_default_battle(PLAYER | SYNCED);
    feed({"ADDSTARTRECT 0 0 0 200 200"});
    choose_tab(2);
    const Area theirs{1, 0, 0, 100, 100};
    feed({"ADDUSER carol FR 1", battle_opened(2, "carol", 700, "Twin Rivers", "t", "Iron Tide"),
          "ADDSTARTRECT 3 100 100 200 200", "LEFTBATTLE 1 me", "JOINBATTLE 2 200",
          "JOINEDBATTLE 2 me", cbs_line(PLAYER | SYNCED | ally(1)), add_start_rect(theirs)});
    ASSERT_TRUE(IsWindowVisible(room_control(ROOM_MINIMAP)));
    std::vector<uint32_t> pixels = pixels_of(shown_bitmap());
    int wrong = 0;
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 256; x++) {
            uint16_t twin = static_cast<uint16_t>(~glacier_pixel(x, y));
            uint32_t want = expected_pixel(twin, x, y, {theirs}, 1);
            if (pixels[y * 256 + x] != want && wrong++ < 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << hex(pixels[y * 256 + x])
                              << ", not " << hex(want);
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(Minimap, RenderedOnlyWhenTheAreasOrMyMapsHashChange) {
    enter_default_battle(PLAYER | SYNCED | ally(1));
    feed({"ADDUSER bob US 1", battle_opened(2, "bob", 100, "Glacier Pass", "t", "Iron Tide")});
    choose_tab(2);
    clear_fake_content_calls();
    struct Step {
        std::string line;
        int renders;
    } steps[] = {
        {"ADDSTARTRECT 0 0 0 50 50", 1},
        {"REMOVESTARTRECT 0", 1},
        {"ADDSTARTRECT 16 0 0 50 50", 0},
        {"REMOVESTARTRECT -1", 0},
        {"UPDATEBATTLEINFO 1 0 0 100 Glacier Pass", 0},
        {"UPDATEBATTLEINFO 2 0 0 700 Twin Rivers", 0},
        {cbs_line(PLAYER | SYNCED | ally(3)), 0},
        {"UPDATEBATTLEINFO 1 0 0 700 Twin Rivers", 1},
        {"UPDATEBATTLEINFO 1 1 1 700 Twin Rivers", 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.line);
        clear_fake_content_calls();
        feed({step.line});
        EXPECT_EQ(minimap_requests(), step.renders);
    }
    // The new map's picture, with no area left.
    std::vector<uint32_t> pixels = pixels_of(shown_bitmap());
    for (POINT at : {POINT{0, 0}, POINT{17, 200}, POINT{255, 255}}) {
        uint16_t twin = static_cast<uint16_t>(~glacier_pixel(at.x, at.y));
        EXPECT_EQ(hex(pixels[at.y * 256 + at.x]), hex(expected_pixel(twin, at.x, at.y, {}, 3)));
    }
}

// Counts the pictures handed to the map page's control.
int set_images = 0;
HBITMAP last_set = nullptr;
WNDPROC static_proc = nullptr;
LRESULT CALLBACK counting_static(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == STM_SETIMAGE && wparam == IMAGE_BITMAP) {
        set_images++;
        last_set = reinterpret_cast<HBITMAP>(lparam);
    }
    return CallWindowProcA(static_proc, window, message, wparam, lparam);
}

TEST_F(Minimap, ResizingWithTheMapPageChosenPostsThePictureAgain) {
    enter_default_battle(PLAYER | SYNCED);
    feed({"ADDSTARTRECT 0 0 0 200 200"});
    static_proc = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
        room_control(ROOM_MINIMAP), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(counting_static)));
    struct Step {
        int tab;
        int width, height;
        bool posted;
    } steps[] = {{0, 700, 650, false},
                 {2, 820, 600, true},
                 {2, 600, 600, true},
                 {1, 700, 500, false},
                 {2, 600, 600, true}};
    for (const Step& step : steps) {
        SCOPED_TRACE("tab " + std::to_string(step.tab) + ", " + std::to_string(step.width) + " x " +
                     std::to_string(step.height));
        choose_tab(step.tab);
        set_images = 0;
        last_set = nullptr;
        SetWindowPos(room_control(ROOM_WINDOW), nullptr, 0, 0, step.width, step.height,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        pump();
        if (step.posted) {
            EXPECT_GE(set_images, 1);
            EXPECT_NE(last_set, nullptr);
            EXPECT_EQ(shown_bitmap(), last_set);
            RECT r = rect_in_parent(room_control(ROOM_MINIMAP));
            EXPECT_EQ(r.left, 0);
            EXPECT_EQ(r.top, 27);
        } else {
            EXPECT_EQ(set_images, 0);
        }
    }
    SetWindowLongPtrA(room_control(ROOM_MINIMAP), GWLP_WNDPROC,
                      reinterpret_cast<LONG_PTR>(static_proc));
}

SIZE_T committed_bytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PagefileUsage;
}

TEST_F(Minimap, EveryPictureShownBeforeIsReleased) {
    enter_default_battle(PLAYER | SYNCED);
    choose_tab(2);
    // One render at a time, each taken over by the control before the next.
    std::vector<HBITMAP> shown;
    for (int i = 0; i < 100; i++) {
        feed({"ADDSTARTRECT " + std::to_string(i % 16) + " 0 0 " + std::to_string(i) + " 90"});
        HBITMAP now = shown_bitmap();
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(GetObjectType(now), static_cast<DWORD>(OBJ_BITMAP));
        if (!shown.empty()) {
            EXPECT_NE(now, shown.back());
            EXPECT_EQ(GetObjectType(shown.back()), 0u) << "render " << i << " kept the one before";
        }
        shown.push_back(now);
    }
    for (size_t i = 0; i + 1 < shown.size(); i++) EXPECT_EQ(GetObjectType(shown[i]), 0u) << i;
}

TEST_F(Minimap, AThousandRendersLeakNoBitmap) {
    enter_default_battle(PLAYER | SYNCED);
    choose_tab(2);
    feed({"ADDSTARTRECT 0 0 0 10 10", "ADDSTARTRECT 1 0 0 20 20"});
    // Wine does not count GDI objects (GetGuiResources answers 0); a leaked
    // 256 x 256 x 32 bitmap holds 256 KiB of committed memory instead.
    DWORD objects_before = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    SIZE_T bytes_before = committed_bytes();
    Lines flood;
    for (int i = 0; i < 500; i++)
        flood.push_back("ADDSTARTRECT " + std::to_string(i % 16) + " 0 0 " +
                        std::to_string(i % 200) + " 100");
    clear_fake_content_calls();
    // One render per catch-up: each line comes on its own, as the reader gets
    // them one at a time; then each on the UI thread, where a render is made at once.
    for (const std::string& line : flood) feed({line});
    for (const std::string& line : flood) {
        std::string writable = line;
        LobbyLockGuard hold;
        dispatch_line(writable.data());
    }
    pump();
    EXPECT_EQ(minimap_requests(), 1000);
    HBITMAP now = shown_bitmap();
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(GetObjectType(now), static_cast<DWORD>(OBJ_BITMAP));
    if (objects_before) {
        DWORD objects_after = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
        EXPECT_LE(objects_after, objects_before + 8);
    } else {
        SIZE_T bytes_after = committed_bytes();
        SIZE_T grown = bytes_after > bytes_before ? bytes_after - bytes_before : 0;
        // 64 leaked pictures' worth; a leak in either way of taking them over
        // would be 125 MiB.
        EXPECT_LT(grown, 64u * 256 * 1024) << "committed memory grew by " << grown / 1024 << " KiB";
    }
}

} // namespace
