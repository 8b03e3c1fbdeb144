/*
 * Builds a dialog template as a growing byte array: the header goes in first, then the items one
 * after another, and get() hands the result to the dialog calls. The appending helpers write whole
 * WORDs, and padding is added only in front of an item. The item count given to the header must
 * match the number of items added after it.
 */
#include "ui/dialog_template.h"

#include <cstring>

void DialogTemplate::put(const void* data, size_t n) {
    auto* p = static_cast<const unsigned char*>(data);
    bytes.insert(bytes.end(), p, p + n);
}

void DialogTemplate::word(WORD w) { put(&w, sizeof w); }

// Going through unsigned char keeps a byte above 0x7F from being sign-extended: 0xE9 becomes
// 0x00E9, not 0xFFE9.
void DialogTemplate::text(const char* s) {
    for (const char* p = s; *p; p++) word(static_cast<unsigned char>(*p));
    word(0);
}

void DialogTemplate::align() {
    while (bytes.size() % 4) bytes.push_back(0);
}

void DialogTemplate::header(DWORD style, short x, short y, short cx, short cy, WORD items,
                            const char* title, const char* font, WORD point_size) {
    DLGTEMPLATE t{};
    // DS_SETFONT announces the point size and font name after the title, so flag and data depend
    // on the same test.
    t.style = style | (font ? DS_SETFONT : 0);
    t.cdit = items;
    t.x = x;
    t.y = y;
    t.cx = cx;
    t.cy = cy;
    put(&t, sizeof t);
    word(0); // no menu
    word(0); // the standard dialog class
    text(title);
    if (font) {
        word(point_size);
        text(font);
    }
}

void DialogTemplate::item(WORD id, WORD class_atom, DWORD style, short x, short y, short cx,
                          short cy, const char* caption) {
    align();
    DLGITEMTEMPLATE t{};
    t.style = WS_CHILD | WS_VISIBLE | style;
    t.x = x;
    t.y = y;
    t.cx = cx;
    t.cy = cy;
    t.id = id;
    put(&t, sizeof t);
    // 0xFFFF says that the next WORD is a class ordinal rather than the start of a class name.
    word(0xFFFF);
    word(class_atom);
    text(caption);
    word(0); // no creation data
}

// Copies the bytes into DWORD storage for alignment, again only once they have outgrown it; 70
// bytes take 18 DWORDs, the last two bytes zero. Adding an item and calling this again can move
// the storage and invalidate the earlier pointer.
const DLGTEMPLATE* DialogTemplate::get() {
    if (words.size() * 4 < bytes.size()) {
        words.assign((bytes.size() + 3) / 4, 0);
        memcpy(words.data(), bytes.data(), bytes.size());
    }
    return reinterpret_cast<const DLGTEMPLATE*>(words.data());
}
