// Dialog templates built in memory, for the dialogs of the program: no
// resource file, every item laid out in the code that handles it.
#pragma once

#include <windows.h>

#include <vector>

// Predefined window classes of dialog items, given by ordinal.
enum : WORD {
    CLASS_BUTTON = 0x0080,
    CLASS_EDIT = 0x0081,
    CLASS_STATIC = 0x0082,
    CLASS_COMBOBOX = 0x0085,
};

// The header and each item start on a DWORD boundary; after each fixed part
// come its menu, class and title (or the item's class, title and creation
// data) as WORD arrays. Texts are ASCII.
class DialogTemplate {
  public:
    // A font (DS_SETFONT) is given only when `font` is not null.
    void header(DWORD style, short x, short y, short cx, short cy, WORD items,
                const char* title = "", const char* font = nullptr, WORD point_size = 8);
    // Every item is a visible child; `style` adds to that.
    void item(WORD id, WORD class_atom, DWORD style, short x, short y, short cx, short cy,
              const char* text = "");
    // The finished template, valid while this object lives.
    const DLGTEMPLATE* get();

  private:
    std::vector<unsigned char> bytes;
    std::vector<DWORD> words;
    void put(const void* data, size_t n);
    void word(WORD w);
    void text(const char* s);
    void align();
};
