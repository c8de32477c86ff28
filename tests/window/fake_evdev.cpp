// Preloaded into the real program by the event-device tests: FIFOs under
// /dev/input stand for event devices, and this library answers the evdev
// requests on them from a description file (named by NYREL_FAKE_EVDEV) that
// the test writes and may rewrite at any time. Lines of the description:
//
//   <node> name <text>                  EVIOCGNAME
//   <node> keys <code>...               EVIOCGBIT(EV_KEY)
//   <node> held <code>...               EVIOCGKEY, the key state now
//   <node> abs <code> <value> <min> <max> <flat>
//                                       EVIOCGBIT(EV_ABS), EVIOCGABS
//   <node> refuse                       every request fails (EIO)
//   <node> locked                       opening fails (EACCES)
//   <node> flood                        every read gets a full buffer of
//                                       SYN_REPORT records: it never ends
//
// <node> is the file name under /dev/input ("event0"). The event type bits
// (EVIOCGBIT(0)) leave out EV_ABS, so GLFW's joystick probe declines every
// node cleanly and never reads the records meant for the game. Calls on any
// other file go to the C library unchanged.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

constexpr const char* PREFIX = "/dev/input/";

struct Node {
    std::string name;
    std::set<unsigned> keys, held;
    std::map<unsigned, input_absinfo> axes;
    bool refuse = false;
    bool locked = false;
    bool flood = false;
};

std::map<std::string, Node> read_description() {
    std::map<std::string, Node> nodes;
    const char* path = std::getenv("NYREL_FAKE_EVDEV");
    if (path == nullptr) return nodes;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string file, what;
        if (!(words >> file >> what)) continue;
        Node& node = nodes[file];
        if (what == "name") {
            std::getline(words >> std::ws, node.name);
        } else if (what == "keys" || what == "held") {
            unsigned code = 0;
            while (words >> code) (what == "keys" ? node.keys : node.held).insert(code);
        } else if (what == "abs") {
            unsigned code = 0;
            input_absinfo info{};
            if (words >> code >> info.value >> info.minimum >> info.maximum >> info.flat) node.axes[code] = info;
        } else if (what == "refuse") {
            node.refuse = true;
        } else if (what == "locked") {
            node.locked = true;
        } else if (what == "flood") {
            node.flood = true;
        }
    }
    return nodes;
}

// The described node behind a path under /dev/input, if any.
const Node* described(const std::map<std::string, Node>& nodes, const std::string& path) {
    if (path.rfind(PREFIX, 0) != 0) return nullptr;
    const auto found = nodes.find(path.substr(std::strlen(PREFIX)));
    return found == nodes.end() ? nullptr : &found->second;
}

// The path of an open FIFO under /dev/input, or empty.
std::string fifo_path(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) return {};
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[512];
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0) return {};
    return std::string(target, static_cast<std::size_t>(length));
}

int fill_bits(const std::set<unsigned>& codes, void* argument, unsigned size) {
    auto* bits = static_cast<unsigned char*>(argument);
    std::memset(bits, 0, size);
    for (const unsigned code : codes) {
        if (code / 8 < size) bits[code / 8] = static_cast<unsigned char>(bits[code / 8] | (1u << (code % 8)));
    }
    return static_cast<int>(size);
}

int fail(int error) {
    errno = error;
    return -1;
}

// One evdev request on a described node.
int answer(const Node& node, unsigned long request, void* argument) {
    if (node.refuse) return fail(EIO);
    if (_IOC_TYPE(request) != 'E') return fail(ENOTTY);
    const unsigned nr = _IOC_NR(request);
    const unsigned size = _IOC_SIZE(request);
    if (nr == _IOC_NR(EVIOCGVERSION)) {
        *static_cast<int*>(argument) = EV_VERSION;
        return 0;
    }
    if (nr == _IOC_NR(EVIOCGID)) {
        std::memset(argument, 0, sizeof(input_id));
        return 0;
    }
    if (nr == _IOC_NR(EVIOCGNAME(0))) {
        const std::size_t count = std::min<std::size_t>(node.name.size() + 1, size);
        std::memset(argument, 0, size);
        std::memcpy(argument, node.name.c_str(), count);
        return static_cast<int>(count);
    }
    if (nr == _IOC_NR(EVIOCGKEY(0))) return fill_bits(node.held, argument, size);
    if (nr == 0x20) return fill_bits({EV_SYN, EV_KEY}, argument, size);  // EVIOCGBIT(0): no EV_ABS
    if (nr == 0x20 + EV_KEY) return fill_bits(node.keys, argument, size);
    if (nr == 0x20 + EV_ABS) {
        std::set<unsigned> codes;
        for (const auto& [code, info] : node.axes) codes.insert(code);
        return fill_bits(codes, argument, size);
    }
    if (nr > 0x20 && nr < 0x40) return fill_bits({}, argument, size);
    if (nr >= 0x40 && nr < 0x40 + ABS_CNT) {
        const auto found = node.axes.find(nr - 0x40);
        if (found == node.axes.end()) return fail(EINVAL);
        std::memcpy(argument, &found->second, std::min<std::size_t>(size, sizeof(input_absinfo)));
        return 0;
    }
    return fail(EINVAL);
}

template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool locked(const char* path) {
    if (path == nullptr || std::strncmp(path, PREFIX, std::strlen(PREFIX)) != 0) return false;
    const std::map<std::string, Node> nodes = read_description();
    const Node* node = described(nodes, path);
    return node != nullptr && node->locked;
}

mode_t mode_argument(int flags, va_list arguments) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

// open and open64 (the program's reader and GLFW's probe both open nodes):
// a locked node fails as a node without permission would.
int open_node(const char* symbol, const char* path, int flags, mode_t mode) {
    if (locked(path)) return fail(EACCES);
    return next<int (*)(const char*, int, ...)>(symbol)(path, flags, mode);
}

}  // namespace

extern "C" {

int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    static const auto real = next<int (*)(int, unsigned long, ...)>("ioctl");
    const std::string path = fifo_path(fd);
    if (!path.empty()) {
        const std::map<std::string, Node> nodes = read_description();
        if (const Node* node = described(nodes, path)) return answer(*node, request, argument);
        if (path.rfind(PREFIX, 0) == 0) return fail(ENOTTY);
    }
    return real(fd, request, argument);
}

ssize_t read(int fd, void* buffer, size_t size) {
    static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    const std::string path = fifo_path(fd);
    if (!path.empty()) {
        const std::map<std::string, Node> nodes = read_description();
        const Node* node = described(nodes, path);
        if (node != nullptr && node->flood && size >= sizeof(input_event)) {
            input_event record{};
            record.type = EV_SYN;
            record.code = SYN_REPORT;
            const size_t count = size - size % sizeof record;
            for (size_t at = 0; at < count; at += sizeof record) {
                std::memcpy(static_cast<char*>(buffer) + at, &record, sizeof record);
            }
            return static_cast<ssize_t>(count);
        }
    }
    return real(fd, buffer, size);
}

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return open_node("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return open_node("open64", path, flags, mode);
}

}  // extern "C"
