// The web addresses in a chat line, which the Chat window shows as links. An
// address is "http://" or "https://" (letter case aside) and a host, then
// what may follow it up to a blank or a character that no address holds;
// punctuation at its end that ends a sentence is not part of it. Nothing
// else is a link: no other scheme, no path of a file or a share.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

struct TextSpan {
    size_t begin, end; // in the text's characters, end past the last
};

// The addresses in the text, in order. Only ASCII counts: other characters end one.
std::vector<TextSpan> find_web_links(std::wstring_view text);
// Whether the whole text is one such address: what a click may open.
bool is_web_address(std::wstring_view text);
