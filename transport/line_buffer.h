// Cutting the server's byte stream into lines at "\n". A line of any length is
// collected over as many receives as it takes; the bytes after the last line
// feed wait for the next receive.
#pragma once

#include <cstddef>

constexpr size_t RECEIVE_SIZE = 4096;
// Far above any line a server sends: a line that grows past it is dropped,
// with one console line, rather than grow the buffer until memory runs out.
constexpr size_t LONGEST_LINE = 1u << 20;

// Owns its bytes: it can be moved, which leaves the source empty, but not
// copied, as two copies would free one buffer twice.
struct LineBuffer {
    char* data = nullptr;
    size_t kept = 0;       // bytes of the unfinished line at the start of data
    size_t capacity = 0;   // always at least kept + RECEIVE_SIZE
    bool dropping = false; // the rest of a line that was too long is skipped up to its "\n"

    LineBuffer() = default;
    LineBuffer(LineBuffer&& from) noexcept;
    LineBuffer& operator=(LineBuffer&& from) noexcept;
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;
    ~LineBuffer();
};

// Room for the next receive, RECEIVE_SIZE bytes right after the kept bytes.
char* line_buffer_space(LineBuffer* buffer);
// Takes n received bytes, hands every completed line (NUL-terminated, without
// its "\n", writable) to on_line in order, and keeps the unfinished tail.
void line_buffer_commit(LineBuffer* buffer, size_t n, void (*on_line)(char* line, void* arg),
                        void* arg);
// Gives the bytes back; the buffer is then empty, as a new one.
void line_buffer_free(LineBuffer* buffer);
