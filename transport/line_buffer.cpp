/*
 * Collects received bytes in one growing heap block and cuts them into lines in place. A caller
 * asks for space, writes its receive there and commits the byte count; the commit calls back for
 * completed lines and moves the unfinished tail to the front. The pointer from the space call
 * holds only until the commit, which may reallocate.
 */
#include "transport/line_buffer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "process/process_end.h"

[[noreturn]] static void out_of_memory() {
    fputs("out of memory\n", stderr);
    end_process(-1);
}

LineBuffer::LineBuffer(LineBuffer&& from) noexcept
    : data(std::exchange(from.data, nullptr)), kept(std::exchange(from.kept, 0)),
      capacity(std::exchange(from.capacity, 0)), dropping(std::exchange(from.dropping, false)) {}

LineBuffer& LineBuffer::operator=(LineBuffer&& from) noexcept {
    if (this != &from) {
        free(data);
        data = std::exchange(from.data, nullptr);
        kept = std::exchange(from.kept, 0);
        capacity = std::exchange(from.capacity, 0);
        dropping = std::exchange(from.dropping, false);
    }
    return *this;
}

LineBuffer::~LineBuffer() { free(data); }

char* line_buffer_space(LineBuffer* buffer) {
    if (buffer->capacity < buffer->kept + RECEIVE_SIZE) {
        // Geometric growth keeps a very long line linear in its length.
        size_t capacity = buffer->capacity ? buffer->capacity : RECEIVE_SIZE;
        while (capacity < buffer->kept + RECEIVE_SIZE) capacity *= 2;
        // With 5000 bytes kept and a capacity of 8192, 9096 are needed, so the block doubles to
        // 16384.
        char* data = static_cast<char*>(realloc(buffer->data, capacity));
        if (!data) out_of_memory();
        buffer->data = data;
        buffer->capacity = capacity;
    }
    return buffer->data + buffer->kept;
}

// With "ab" kept and "c\nde" received, on_line gets "abc" and "de" stays. The callback must not
// touch this buffer, and its line is valid only during the call.
void line_buffer_commit(LineBuffer* buffer, size_t n, void (*on_line)(char*, void*), void* arg) {
    char* data = buffer->data;
    size_t end = buffer->kept + n;
    // The kept bytes hold no line feed, so the scan starts at the new ones.
    size_t start = 0;
    for (size_t i = buffer->kept; i < end; i++) {
        if (data[i] == '\n') {
            data[i] = '\0';
            if (buffer->dropping)
                buffer->dropping = false;
            else
                on_line(data + start, arg);
            start = i + 1;
        }
    }
    buffer->kept = end - start;
    if (buffer->kept > LONGEST_LINE && !buffer->dropping) {
        printf("dropped a line of more than %lu bytes from the server\n",
               static_cast<unsigned long>(LONGEST_LINE));
        buffer->dropping = true;
    }
    // Skipped bytes are discarded at each commit, so an endless line takes no more memory.
    if (buffer->dropping) buffer->kept = 0;
    if (start > 0 && buffer->kept > 0) memmove(data, data + start, buffer->kept);
    // After a long line, give the memory back rather than keep it for the run.
    if (buffer->kept + RECEIVE_SIZE <= buffer->capacity / 4 &&
        buffer->capacity > 4 * RECEIVE_SIZE) {
        size_t capacity = buffer->capacity;
        // A capacity of 65536 with 100 bytes kept halves to 8192, as 4096 would not hold 4196.
        while (capacity / 2 >= buffer->kept + RECEIVE_SIZE && capacity > RECEIVE_SIZE)
            capacity /= 2;
        char* shrunk = static_cast<char*>(realloc(data, capacity));
        // A failed shrink leaves the old block valid and in use.
        if (shrunk) {
            buffer->data = shrunk;
            buffer->capacity = capacity;
        }
    }
}

void line_buffer_free(LineBuffer* buffer) { *buffer = LineBuffer{}; }
