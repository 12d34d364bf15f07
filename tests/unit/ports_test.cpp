// Files and ports where a script cannot set the stage: a write that runs out
// of room, permissions (as an ordinary user only), and descriptors released
// when a port becomes unreachable.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/native.h"
#include "core/error.h"
#include "ports/ports.h"
#include "support.h"

namespace tv {
namespace {

using test::str;

// Runs f inside an ErrorFrame. If f raises, it returns the error id and first argument joined by a
// space, such as "write-error <path>". If f returns normally, the result is empty.
std::string error_of(auto f) {
    ErrorFrame frame;
    try {
        f();
    } catch (const ErrorSignal&) {
        return g_error.id + " " + g_error.arg1;
    }
    return "";
}

// mkdtemp rewrites the XXXXXX in place, so tmpl must be a writable array and not a string literal.
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/tv_ports_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        // Owner permissions are restored first so that rm can descend into directories that a
        // check has locked down, such as the 0500 one.
        chmod(path.c_str(), 0700);
        std::string cmd = "rm -rf '" + path + "'";
        if (std::system(cmd.c_str()) != 0) std::perror("rm");
    }
    std::string operator/(const char* name) const { return path + "/" + name; }
    // A name starting with a dot counts only when it is longer than two characters, so "." and
    // ".." are left out of the count.
    int entries() const {
        int n = 0;
        if (DIR* d = opendir(path.c_str())) {
            while (dirent* e = readdir(d)) n += e->d_name[0] != '.' || std::string(e->d_name).size() > 2;
            closedir(d);
        }
        return n;
    }
};

// A file that cannot be opened yields "<missing>", which then fails any comparison with expected
// contents.
std::string slurp(const std::string& path) {
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        std::fclose(f);
    } else {
        return "<missing>";
    }
    return out;
}

// The count includes "." and "..", plus the descriptor that opendir itself holds. Only the
// difference between two counts is meaningful.
int open_descriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) n++;
        closedir(d);
    }
    return n;
}

// Writes stop at a file size limit the way they stop on a full disk.
struct FileSizeLimit {
    rlimit saved{};
    explicit FileSizeLimit(rlim_t bytes) {
        // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with an error instead of killing
        // the process. The destructor puts the saved limit back.
        signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit lim = saved;
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved); }
};

TEST(PortsFiles, FailedWriteKeepsTheOldFileAndNamesIt) {
    TempDir dir;
    std::string path = dir / "keep.txt";
    write_file_bytes(path, "old", 3, false);
    std::string big(100000, 'x');
    {
        FileSizeLimit limit(4096);
        // Both a replacing write and an appending write of 100000 bytes overrun the 4096-byte
        // limit. Each must raise write-error naming the path.
        EXPECT_EQ(error_of([&] { write_file_bytes(path, big.data(), big.size(), false); }), "write-error " + path);
        EXPECT_EQ(error_of([&] { write_file_bytes(path, big.data(), big.size(), true); }), "write-error " + path);
    }
    std::string now = slurp(path);
    EXPECT_EQ(now.substr(0, 3), "old");  // an append may leave what fitted, never less
    EXPECT_EQ(dir.entries(), 1) << "a temporary file was left behind";
    // The same write goes through once there is room.
    write_file_bytes(path, big.data(), big.size(), false);
    EXPECT_EQ(slurp(path), big);
}

TEST(PortsFiles, ReplacingKeepsModeAndLinkTarget) {
    TempDir dir;
    std::string path = dir / "mode.txt";
    write_file_bytes(path, "a", 1, false);
    chmod(path.c_str(), 0640);
    write_file_bytes(path, "bb", 2, false);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    std::string link = dir / "link.txt";
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    // Writing through the symlink must change the target's contents while the link itself stays a
    // link.
    write_file_bytes(link, "ccc", 3, false);
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(slurp(path), "ccc");
}

TEST(PortsFiles, PermissionsAsAnOrdinaryUser) {
    // Root ignores permission bits, so none of the refusals below would happen.
    if (geteuid() == 0) GTEST_SKIP() << "root may write anything";
    TempDir dir;
    std::string ro = dir / "ro.txt";
    write_file_bytes(ro, "old", 3, false);
    chmod(ro.c_str(), 0444);
    EXPECT_EQ(error_of([&] { write_file_bytes(ro, "new", 3, false); }), "cannot-open " + ro);
    EXPECT_EQ(error_of([&] { write_file_bytes(ro, "new", 3, true); }), "cannot-open " + ro);
    EXPECT_EQ(slurp(ro), "old");
    std::string locked = dir / "locked";
    mkdir(locked.c_str(), 0500);
    std::string inside = locked + "/new.txt";
    EXPECT_EQ(error_of([&] { write_file_bytes(inside, "x", 1, false); }), "cannot-open " + inside);
    // With mode 0 the file cannot be read. The read native gives none instead of raising, while
    // open_file_port raises cannot-open.
    chmod(ro.c_str(), 0);
    Value r = make_none();
    Value args[16] = {str(ro, T_FILE)};
    native_impl("read")(&r, args, 16);
    EXPECT_EQ(r.type, T_NONE);
    OpenFlags f{};
    f.read = true;
    EXPECT_EQ(error_of([&] { open_file_port(ro, f); }), "cannot-open " + ro);
}

// noinline gives the dropped ports their own stack frame, which is gone by the time the collector
// runs in the caller.
__attribute__((noinline)) void open_and_drop(const std::string& path, int n) {
    OpenFlags f{};
    for (int i = 0; i < n; i++) open_file_port(path, f);
}

TEST(PortsFiles, UnreachablePortsReleaseTheirDescriptors) {
    TempDir dir;
    std::string path = dir / "p.txt";
    write_file_bytes(path, "x", 1, false);
    int before = open_descriptors();
    open_and_drop(path, 200);
    // At least one descriptor must still be open right after the loop. This shows that each port
    // holds its descriptor until it is collected.
    EXPECT_GE(open_descriptors(), before + 1) << "the ports did not hold descriptors";
    // Several rounds of collection run, with GC_invoke_finalizers running the finalizers queued by
    // each one, before descriptors are counted again.
    for (int i = 0; i < 4; i++) {
        gc_collect_now();
        GC_invoke_finalizers();
    }
    // A conservative collector may keep a stray few alive, never most.
    EXPECT_LT(open_descriptors(), before + 20);
}

TEST(PortsFiles, CloseTwiceAndForgedHandles) {
    TempDir dir;
    std::string path = dir / "c.txt";
    OpenFlags f{};
    Value port = open_file_port(path, f);
    PortRecord* r = port_record(port);
    ASSERT_NE(r, nullptr);
    // A second close must be harmless. Afterwards fd is -1 and delivering from the closed port
    // yields none.
    port_close(r);
    port_close(r);
    EXPECT_TRUE(r->closed);
    EXPECT_EQ(r->fd, -1);
    EXPECT_EQ(port_deliver(r, -1, false).type, T_NONE);
    // Overwriting __sys with an arbitrary integer must make port_record refuse the port and return
    // null, not a record.
    set_port_field(port, "__sys", make_integer(12345));
    EXPECT_EQ(port_record(port), nullptr);
}

}  // namespace
}  // namespace tv
