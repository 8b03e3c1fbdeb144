#include "account/chat_log_writer.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "account/chat_logs.h"
#include "lobby/chat.h"
#include "lobby/server.h"

namespace {

struct Queued {
    ChatKind kind;
    std::string tab, text;
};

// Never destroyed: the writer may still run when the process ends.
struct Writer {
    std::string folder;
    // Held while a batch is written, so that the last lines of a tab are read
    // either before the batch or after it, never while it is half on disk.
    std::mutex writing;
    std::mutex mutex; // the queue's
    std::condition_variable changed;
    std::deque<Queued> queue;
    size_t bytes = 0;                           // of the texts queued
    size_t lost = 0;                            // queued lines dropped since the last batch
    bool flushing = false;                      // a flush waits: no gathering
    unsigned long long queued = 0, written = 0; // lines, for flush
};
Writer& writer = *new Writer;

} // namespace

// A server of the older protocol speaks the ANSI code page: the file is UTF-8.
static std::string as_utf8(const std::string& text) {
#ifdef _WIN32
    if (todays_server()) return text;
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    int m = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(m), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, out.data(), m, nullptr, nullptr);
    return out;
#else
    return text;
#endif
}

static void line_to_disk(ChatKind kind, const std::string& tab, const ChatLine& line) {
    Queued q{kind, tab, as_utf8(chat_line_for_disk(line))};
    std::lock_guard<std::mutex> hold(writer.mutex);
    while (!writer.queue.empty() && (writer.queue.size() == CHAT_LOG_QUEUE_LIMIT ||
                                     writer.bytes + q.text.size() > CHAT_LOG_QUEUE_BYTES_LIMIT)) {
        writer.bytes -= writer.queue.front().text.size();
        writer.queue.pop_front();
        writer.lost++;
        writer.written++; // gone all the same: a flush waits for it no longer
    }
    writer.bytes += q.text.size();
    writer.queue.push_back(std::move(q));
    writer.queued++;
    writer.changed.notify_all();
}

static std::vector<std::string> last_from_disk(ChatKind kind, const std::string& tab,
                                               size_t count) {
    std::lock_guard<std::mutex> write_hold(writer.writing);
    std::vector<std::string> lines = chat_log_last_lines(writer.folder, kind, tab, count);
    std::lock_guard<std::mutex> hold(writer.mutex);
    for (const Queued& q : writer.queue)
        if (q.kind == kind && q.tab == tab) lines.push_back(q.text);
    if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<long>(count));
    return lines;
}

static void write_batches() {
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(writer.mutex);
            writer.changed.wait(hold, [] { return !writer.queue.empty(); });
            // What follows within a moment goes with it, unless a flush waits.
            writer.changed.wait_for(hold, std::chrono::milliseconds(CHAT_LOG_GATHER_MS),
                                    [] { return writer.flushing; });
        }
        // The batch leaves the queue only while this is held, and is on disk when it is let go.
        std::lock_guard<std::mutex> write_hold(writer.writing);
        std::deque<Queued> batch;
        size_t lost;
        {
            std::lock_guard<std::mutex> hold(writer.mutex);
            batch.swap(writer.queue);
            writer.bytes = 0;
            lost = writer.lost;
            writer.lost = 0;
        }
        // A file at a time, each tab's lines in their order.
        std::map<std::pair<ChatKind, std::string>, std::vector<std::string>> files;
        if (lost > 0)
            files[{batch.front().kind, batch.front().tab}].push_back(
                "-- " + std::to_string(lost) + " lines came faster than the disk took them");
        for (Queued& q : batch) files[{q.kind, q.tab}].push_back(std::move(q.text));
        for (const auto& [key, lines] : files)
            chat_log_append(writer.folder, key.first, key.second, lines);
        std::lock_guard<std::mutex> hold(writer.mutex);
        writer.written += batch.size();
        writer.changed.notify_all();
    }
}

void chat_log_writer_start(const std::string& folder) {
    {
        std::lock_guard<std::mutex> write_hold(writer.writing);
        writer.folder = folder;
    }
    static const ChatDisk disk{line_to_disk, last_from_disk};
    set_chat_disk(&disk);
    static bool started = false;
    if (!started) std::thread(write_batches).detach();
    started = true;
}

void chat_log_writer_flush() {
    std::unique_lock<std::mutex> hold(writer.mutex);
    unsigned long long target = writer.queued;
    writer.flushing = true;
    writer.changed.notify_all();
    writer.changed.wait(hold, [&] { return writer.written >= target; });
    writer.flushing = false;
}
