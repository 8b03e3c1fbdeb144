#include "ui/channel_list.h"

#include <algorithm>
#include <string>
#include <vector>

#include "lobby/chat.h"
#include "lobby/lobby_lock.h"
#include "protocol/typed.h"
#include "ui/chat_controls.h"
#include "ui/list_view.h"
#include "ui/chat_window.h"
#include "ui/text.h"
#include "ui/ui.h"

HWND chat_channels_view;

struct ListedChannel {
    std::string name;
    std::wstring shown_name, topic, users_text;
    unsigned users;
};

// The rows as the list shows them, in the order chosen by a column's click.
struct ChannelListState {
    std::vector<ListedChannel> listed;
    int sort_column = 0;
    bool sort_descending = false;
};
static ChannelListState list_state;

void channel_list_make() {
    chat_channels_view = chat_list(true);
    add_list_column(chat_channels_view, 0, L"channel", 140);
    add_list_column(chat_channels_view, 1, L"users", 60);
    add_list_column(chat_channels_view, 2, L"topic", 500);
}

static void sort_listed() {
    ChannelListState& s = list_state;
    auto key = [&s](const ListedChannel& a, const ListedChannel& b) {
        switch (s.sort_column) {
        case 1:
            if (a.users != b.users) return a.users < b.users;
            break;
        case 2:
            if (a.topic != b.topic) return a.topic < b.topic;
            break;
        }
        return MemberOrder()(a.name, b.name);
    };
    if (s.sort_descending)
        std::stable_sort(s.listed.begin(), s.listed.end(),
                         [&](const ListedChannel& a, const ListedChannel& b) { return key(b, a); });
    else
        std::stable_sort(s.listed.begin(), s.listed.end(), key);
    InvalidateRect(chat_channels_view, nullptr, FALSE);
}

void channel_list_refill() {
    LOBBY_LOCK_HELD();
    list_state.listed.clear();
    for (const ChannelListEntry& entry : channel_list())
        list_state.listed.push_back({entry.name, from_server(entry.name, true),
                                     chat_wide(entry.topic), std::to_wstring(entry.users),
                                     entry.users});
    SendMessageW(chat_channels_view, LVM_SETITEMCOUNT, list_state.listed.size(), 0);
    sort_listed();
}

static void on_column_click(int column) {
    ChannelListState& s = list_state;
    s.sort_descending = column == s.sort_column ? !s.sort_descending : column == 1;
    s.sort_column = column;
    sort_listed();
}

// The activated row is the focused one, as in the battle list.
static void on_activate() {
    int row = static_cast<int>(
        SendMessageW(chat_channels_view, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
    if (row < 0 || row >= static_cast<int>(list_state.listed.size())) return;
    const std::string& name = list_state.listed[static_cast<size_t>(row)].name;
    UiLobbyLock hold;
    ChatTab nowhere;
    if (const Channel* open = find_channel(name.c_str()))
        chat_window_tab_shown(ChatKind::channel, open->name.c_str());
    else
        chat_join(name.c_str(), "", nowhere);
}

static void on_get_display_info(NMLVDISPINFOW* info) {
    LVITEMW& item = info->item;
    if (item.iItem < 0 || item.iItem >= static_cast<int>(list_state.listed.size())) return;
    const ListedChannel& c = list_state.listed[static_cast<size_t>(item.iItem)];
    const wchar_t* text = item.iSubItem == 0   ? c.shown_name.c_str()
                          : item.iSubItem == 1 ? c.users_text.c_str()
                                               : c.topic.c_str();
    if ((item.mask & LVIF_TEXT) && item.pszText && item.cchTextMax > 0)
        lstrcpynW(item.pszText, text, item.cchTextMax);
}

bool channel_list_notify(const NMHDR* header) {
    if (header->hwndFrom != chat_channels_view) return false;
    if (header->code == LVN_GETDISPINFOW)
        on_get_display_info(reinterpret_cast<NMLVDISPINFOW*>(const_cast<NMHDR*>(header)));
    else if (header->code == LVN_COLUMNCLICK)
        on_column_click(reinterpret_cast<const NMLISTVIEW*>(header)->iSubItem);
    else if (header->code == LVN_ITEMACTIVATE)
        on_activate();
    return true;
}
