// Fuzzes the whole load path of progress.json: the bytes are written as the
// file, then read by App::load (size limit, UTF-8, parse, vetting) and by
// read_progress. Anything that is accepted must satisfy the vetting rules,
// write back with serialize() and read again into the same Data, and survive
// a real App::save and load round trip; anything refused is kept as
// progress.json.bad by the first save.
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "app/app.hpp"
#include "text/launch.hpp"
#include "text/utf8.hpp"
#include "check.hpp"

namespace {

using nyrel::fuzz::require;

const std::filesystem::path& save_directory() {
    // Never destroyed: the exit handler below still needs it.
    static const std::filesystem::path* const directory = [] {
        // A memory file system keeps the per-input file writes cheap.
        std::string pattern = std::filesystem::exists("/dev/shm") ? "/dev/shm/nyrel-fuzz-XXXXXX"
                                                                  : "/tmp/nyrel-fuzz-XXXXXX";
        require(::mkdtemp(pattern.data()) != nullptr, "a temporary save directory");
        const auto* made = new std::filesystem::path(pattern);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(save_directory(), ignored);
        });
        return made;
    }();
    return *directory;
}

void write_whole(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    require(fd >= 0, "the progress file can be written");
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        require(written > 0, "the progress file can be written");
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    ::close(fd);
}

std::string read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::filesystem::path path = save_directory() / "progress.json";
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    // Each input starts in an empty folder: the files an earlier input's save
    // kept aside (progress.json.bad and the next free names) are no part of it.
    for (const auto& entry : std::filesystem::directory_iterator(save_directory())) {
        std::filesystem::remove_all(entry.path());
    }
    write_whole(path, text);

    nyrel::Launch launch;
    launch.save_dir = save_directory().string();
    const nyrel::App app = nyrel::App::load(launch);
    const std::optional<nyrel::Data> read = nyrel::read_progress(path);
    require(app.data == (read ? *read : nyrel::Data{}), "App::load keeps what read_progress reads");

    // The gates in front of the parser.
    std::optional<nyrel::Data> direct;
    if (size <= nyrel::PROGRESS_LIMIT) {
        direct = nyrel::parse_progress(text);
        if (direct) nyrel::vet(*direct);
    }
    require(read == direct, "read_progress is the size gate, parse_progress and vet");
    require(app.store.damaged == !read.has_value(), "a file that does not read is marked to be kept");
    if (!read) {
        // The first save keeps the unreadable file's bytes beside the new one.
        nyrel::App saver = app;
        saver.store.dirty = true;
        saver.save(false);
        require(!saver.store.dirty, "the save succeeded");
        std::filesystem::path kept = path;
        kept += ".bad";
        require(read_whole(kept) == text, "the unreadable file is kept as progress.json.bad");
        return 0;
    }
    require(nyrel::is_utf8(text), "only UTF-8 text is accepted");
    require(!nyrel::fuzz::has_mark_or_nul(text), "a text with a byte-order mark or a NUL is refused");

    // What vetting guarantees.
    if (read->checkpoint) require(read->checkpoint->is_valid(), "a kept checkpoint is valid");
    for (const nyrel::Best& best : read->bests) {
        if (!best.time) continue;
        require(std::isfinite(*best.time) && *best.time > 0.0f, "a kept best time is finite and positive");
    }

    // Writing back and reading again gives the same record and the same text.
    const std::string written = nyrel::serialize(*read);
    require(written.size() <= nyrel::PROGRESS_LIMIT, "a written record fits the size limit");
    std::optional<nyrel::Data> again = nyrel::parse_progress(written);
    require(again.has_value(), "a written record reads again");
    require(*again == *read, "a written record reads into the same Data");
    nyrel::vet(*again);
    require(*again == *read, "a written record passes vetting unchanged");
    require(nyrel::serialize(*again) == written, "the written text is a fixed point");

    // The same through the real save.
    nyrel::App saver = app;
    saver.store.dirty = true;
    saver.save(false);
    require(!saver.store.dirty, "the save succeeded");
    require(nyrel::read_progress(path) == read, "a saved record loads into the same Data");
    return 0;
}
