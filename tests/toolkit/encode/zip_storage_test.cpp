#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unzip.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/cut_writes.h"
#include "support/scratch_env.h"
#include "toolkit/encode/base64.h"
#include "toolkit/encode/zip_io_memory.h"
#include "toolkit/encode/zip_storage.h"
#include "toolkit/session/log_capture.h"
#include "toolkit/session/pool.h"
#include "zvp/testhooks.h"
#include "zvp/time.h"

namespace fs = std::filesystem;

namespace {

std::string RandomBytes(size_t n, unsigned seed = 3) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto &c : s) c = char(gen());
    return s;
}

class Zip : public ::testing::Test {
protected:
    Zip() : session(std::make_unique<ZADLsiSession>()) {}

    std::unique_ptr<zipstorage> NewArchive() { return std::make_unique<zipstorage>(session.get()); }

    // Adds a whole entry in one piece.
    int Add(zipstorage *z, const char *name, const std::string &data, int store = 0) {
        return TavixAddToZipFile(z, name, data.data(), DWORD(data.size()), 1, 1, store);
    }

    // The bytes of a finished memory archive.
    static std::string Bytes(const zipstorage *z) {
        return std::string(reinterpret_cast<const char *>(z->buffer), size_t(z->length));
    }

    // A holder with a new memory buffer, as a start gives it, and no archive open.
    std::unique_ptr<zipstorage> WithBuffer() {
        auto z = NewArchive();
        z->buffer = TavixAllocatePtr(session.get(), __LINE__, "test", ZIP_START_CAPACITY, 1);
        z->capacity = ZIP_START_CAPACITY;
        z->position = z->buffer;
        return z;
    }

    // Opens archive bytes for reading in a new holder and lists them.
    std::unique_ptr<zipstorage> Opened(const std::string &bytes) {
        auto z = NewArchive();
        EXPECT_EQ(ReadZipFileFromBuffer(z.get(), bytes.data(), DWORD(bytes.size())), 0);
        EXPECT_EQ(TavixStartUnzip(z.get()), 0);
        TavixCreateZipItemStorage(z.get(), 0);
        return z;
    }

    static std::vector<std::string> Names(const zipstorage *z) {
        std::vector<std::string> out;
        for (zip_item_storage *e = z->entries; e; e = e->next) out.push_back(e->name);
        return out;
    }

    static zip_item_storage *Entry(const zipstorage *z, const std::string &name) {
        for (zip_item_storage *e = z->entries; e; e = e->next)
            if (name == e->name) return e;
        return nullptr;
    }

    // The entries of an archive file by name, with their data; none when it does not read.
    std::map<std::string, std::string> EntriesOf(const std::string &path) {
        std::map<std::string, std::string> entries;
        auto r = NewArchive();
        if (ReadZipFileFromDisk(r.get(), path.c_str()) || TavixStartUnzip(r.get())) return entries;
        TavixCreateZipItemStorage(r.get(), 0);
        for (zip_item_storage *e = r->entries; e; e = e->next) {
            const bool read = TavixUnzipFile(r.get(), e, 0, 1) == 0;
            entries[e->name] = !read ? "<unreadable>" : e->length ? std::string(reinterpret_cast<char *>(e->data), e->length) : "";
        }
        TavixStopUnzip(r.get());
        return entries;
    }

    // Runs "unzip -t" on a file of the scratch directory; its exit code and output.
    int UnzipTest(const std::string &path, std::string *output) {
        EXPECT_EQ(path.find('\''), std::string::npos);
        std::string log = env.path("unzip.log");
        std::string command = "unzip -t '" + path + "' > '" + log + "' 2>&1";
        int rc = std::system(command.c_str());
        *output = zvtest::ReadFile(log);
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }

    zvtest::ScratchEnv env;
    std::unique_ptr<ZADLsiSession> session;
};

}  // namespace

TEST_F(Zip, EmptyArchiveIsOnlyTheEndRecord) {
    auto z = NewArchive();
    ASSERT_EQ(TavixStartZip(z.get(), 0, nullptr), 0);
    EXPECT_EQ(z->capacity, 16384u);
    TavixStopZip(z.get());
    ASSERT_EQ(z->length, 22u);
    EXPECT_EQ(Bytes(z.get()).substr(0, 4), std::string("PK\x05\x06", 4));

    std::string path = env.path("empty.zip");
    ASSERT_EQ(SaveZipFileToDisk(z.get(), path.c_str()), 0);
    std::string output;
    int rc = UnzipTest(path, &output);
    // unzip reports a valid archive without entries with its warning code 1.
    EXPECT_LE(rc, 1) << output;
    EXPECT_NE(output.find("zipfile is empty"), std::string::npos) << output;
}

TEST_F(Zip, ThreeEntriesWrittenInMemoryReadBack) {
    auto z = NewArchive();
    ASSERT_EQ(TavixStartZip(z.get(), 0, nullptr), 0);
    std::string text(3000, 'x');
    std::string binary = RandomBytes(70000);
    ASSERT_EQ(Add(z.get(), "a.txt", text), 0);
    // An entry in three pieces, stored.
    ASSERT_EQ(TavixAddToZipFile(z.get(), "images/b.bin", binary.data(), 30000, 1, 0, 1), 0);
    ASSERT_EQ(TavixAddToZipFile(z.get(), "images/b.bin", binary.data() + 30000, 30000, 0, 0, 1), 0);
    ASSERT_EQ(TavixAddToZipFile(z.get(), "images/b.bin", binary.data() + 60000, 10000, 0, 1, 1), 0);
    ASSERT_EQ(TavixAddToZipFile(z.get(), "dir/", "", 0, 1, 1, 0), 0);
    TavixStopZip(z.get());
    EXPECT_EQ(Names(z.get()), (std::vector<std::string>{"a.txt", "images/b.bin", "dir/"}));
    for (zip_item_storage *e = z->entries; e; e = e->next) EXPECT_EQ(e->flags, ZIP_ITEM_WRITTEN);

    std::string path = env.path("three.zip");
    ASSERT_EQ(SaveZipFileToDisk(z.get(), path.c_str()), 0);
    std::string output;
    EXPECT_EQ(UnzipTest(path, &output), 0) << output;
    EXPECT_NE(output.find("No errors detected"), std::string::npos) << output;

    auto r = Opened(Bytes(z.get()));
    ASSERT_EQ(Names(r.get()), (std::vector<std::string>{"a.txt", "images/b.bin", "dir/"}));
    EXPECT_EQ(r->entries->flags, ZIP_ITEM_LISTED);
    EXPECT_EQ(TavixUnzipFile(r.get(), Entry(r.get(), "a.txt"), 1, 1), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(Entry(r.get(), "a.txt")->GetData())), text);
    zip_item_storage *b = Entry(r.get(), "images/b.bin");
    EXPECT_EQ(TavixUnzipFile(r.get(), b, 1, 1), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b->GetBData()), b->length), binary);
    EXPECT_TRUE(b->flags & ZIP_ITEM_DATA);

    // Methods and attributes as written: deflated, stored, a directory.
    unzFile u = static_cast<unzFile>(r->unzip_handle);
    unz_file_info info;
    ASSERT_EQ(unzLocateFile(u, "a.txt", 0), UNZ_OK);
    unzGetCurrentFileInfo(u, &info, nullptr, 0, nullptr, 0, nullptr, 0);
    EXPECT_EQ(info.compression_method, 8u);
    ASSERT_EQ(unzLocateFile(u, "images/b.bin", 0), UNZ_OK);
    unzGetCurrentFileInfo(u, &info, nullptr, 0, nullptr, 0, nullptr, 0);
    EXPECT_EQ(info.compression_method, 0u);
    ASSERT_EQ(unzLocateFile(u, "dir/", 0), UNZ_OK);
    unzGetCurrentFileInfo(u, &info, nullptr, 0, nullptr, 0, nullptr, 0);
    EXPECT_EQ(info.external_fa, 16u);
    EXPECT_EQ(info.internal_fa, 16u);
    TavixStopUnzip(r.get());
}

TEST_F(Zip, MemoryBufferGrowth) {
    struct Case {
        uint64_t end;
        uint64_t capacity;
    };
    // Half the capacity again, or at once by what a large write needs.
    for (Case c : {Case{16384, 16384}, Case{20000, 24576}, Case{100000, 116384}}) {
        auto z = WithBuffer();
        std::string data(size_t(c.end), 'q');
        EXPECT_EQ(tavix_ioapi::fwrite_file_func(z.get(), z.get(), data.data(), uLong(c.end)), c.end);
        EXPECT_EQ(z->capacity, c.capacity) << "write ending at " << c.end;
        EXPECT_EQ(z->length, c.end);
    }
}

TEST_F(Zip, SeeksMoveOnlyThePosition) {
    auto z = WithBuffer();
    zipstorage *s = z.get();
    std::string data(100, 'd');
    tavix_ioapi::fwrite_file_func(s, s, data.data(), 100);

    EXPECT_EQ(tavix_ioapi::fseek_file_func(s, s, uLong(-50L), ZLIB_FILEFUNC_SEEK_END), 0);
    EXPECT_EQ(tavix_ioapi::ftell_file_func(s, s), 50);
    EXPECT_EQ(tavix_ioapi::fseek_file_func(s, s, 30, ZLIB_FILEFUNC_SEEK_CUR), 0);
    EXPECT_EQ(tavix_ioapi::ftell_file_func(s, s), 80);
    EXPECT_EQ(tavix_ioapi::fseek_file_func(s, s, uLong(-20L), ZLIB_FILEFUNC_SEEK_CUR), 0);
    EXPECT_EQ(tavix_ioapi::ftell_file_func(s, s), 60);
    EXPECT_EQ(tavix_ioapi::fseek_file_func(s, s, 10, ZLIB_FILEFUNC_SEEK_END), 0);
    EXPECT_EQ(z->length, 100u);  // no seek shrinks or grows the archive
    EXPECT_EQ(tavix_ioapi::fseek_file_func(s, s, 0, 7), -1);

    // Past the capacity: grown by at least 1,024 bytes, or by the shortfall.
    EXPECT_EQ(tavix_ioapi::fseek_file_func(s, s, 16384 + 10, ZLIB_FILEFUNC_SEEK_SET), 0);
    EXPECT_EQ(z->capacity, 16384u + 1024);
    EXPECT_EQ(tavix_ioapi::fseek_file_func(s, s, 17408 + 5000, ZLIB_FILEFUNC_SEEK_SET), 0);
    EXPECT_EQ(z->capacity, 17408u + 5000);
    EXPECT_EQ(z->length, 100u);

    // A read that cannot be satisfied whole reads nothing and stays put.
    tavix_ioapi::fseek_file_func(s, s, 91, ZLIB_FILEFUNC_SEEK_SET);
    char buf[10];
    EXPECT_EQ(tavix_ioapi::fread_file_func(s, s, buf, 10), 0u);
    EXPECT_EQ(tavix_ioapi::ftell_file_func(s, s), 91);
    EXPECT_EQ(tavix_ioapi::fread_file_func(s, s, buf, 9), 9u);

    // Closing rewinds; the archive stays.
    EXPECT_EQ(tavix_ioapi::fclose_file_func(s, s), 0);
    EXPECT_EQ(z->position, z->buffer);
    EXPECT_EQ(z->length, 100u);
}

TEST_F(Zip, ClosedMemoryArchiveOpensAgainForReading) {
    auto z = NewArchive();
    ASSERT_EQ(TavixStartZip(z.get(), 0, nullptr), 0);
    ASSERT_EQ(Add(z.get(), "x.txt", "hello"), 0);
    TavixStopZip(z.get());
    ASSERT_EQ(TavixStartUnzip(z.get()), 0);  // the same buffer, no copy
    TavixCreateZipItemStorage(z.get(), 0);
    ASSERT_EQ(Names(z.get()), std::vector<std::string>{"x.txt"});
    // The listing replaced the node the writing made, in the look-up by name too.
    char name[] = "X.TXT";
    EXPECT_EQ(TavixFindMatchingZipItem(z.get(), name), z->entries);
    EXPECT_EQ(z->entries->flags, ZIP_ITEM_LISTED);
    EXPECT_EQ(TavixUnzipFile(z.get(), z->entries, 0, 0), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(z->entries->data), "hello");
    TavixStopUnzip(z.get());
}

TEST_F(Zip, EntryListKeepsOneNodePerName) {
    auto z = NewArchive();
    EXPECT_EQ(TavixAddToZipItems(z.get(), "Index.html", nullptr, 0), 0);
    EXPECT_EQ(TavixAddToZipItems(z.get(), "style.css", "body{}", 6), 0);
    EXPECT_EQ(TavixAddToZipItems(z.get(), "INDEX.HTML", "<p>", 3), 0);
    EXPECT_EQ(TavixAddToZipItems(nullptr, "x", nullptr, 0), -1);
    ASSERT_EQ(Names(z.get()), (std::vector<std::string>{"Index.html", "style.css"}));
    EXPECT_EQ(z->entries->sequence, 1);
    EXPECT_EQ(z->entries->next->sequence, 2);
    EXPECT_EQ(z->entries->flags, ZIP_ITEM_DATA);
    EXPECT_STREQ(reinterpret_cast<char *>(z->entries->data), "<p>");
    EXPECT_EQ(z->entries->next->prev, z->entries);
}

TEST_F(Zip, EntryReadingOutcomes) {
    auto w = NewArchive();
    TavixStartZip(w.get(), 0, nullptr);
    Add(w.get(), "full.txt", std::string(5000, 'f'));
    Add(w.get(), "empty.txt", "");
    TavixStopZip(w.get());
    auto r = Opened(Bytes(w.get()));

    zip_item_storage *empty = Entry(r.get(), "empty.txt");
    EXPECT_EQ(TavixUnzipFile(r.get(), empty, 0, 0), 0);
    EXPECT_TRUE(empty->flags & ZIP_ITEM_DATA);
    EXPECT_EQ(empty->length, 0u);

    zip_item_storage *full = Entry(r.get(), "full.txt");
    EXPECT_EQ(TavixUnzipFile(r.get(), full, 0, 0), 0);
    EXPECT_EQ(TavixUnzipFile(r.get(), full, 0, 0), 1);  // data already present
    EXPECT_EQ(TavixUnzipFile(r.get(), full, 0, 1), 0);  // replaced
    EXPECT_EQ(full->length, 5000u);
    full->DeleteData();
    EXPECT_EQ(full->data, nullptr);
    EXPECT_EQ(full->capacity, 0u);

    zip_item_storage stranger(session.get(), "missing.txt");
    EXPECT_EQ(TavixUnzipFile(r.get(), &stranger, 0, 0), 2);
    EXPECT_EQ(TavixUnzipFile(r.get(), nullptr, 0, 0), 2);
    TavixStopUnzip(r.get());
}

TEST_F(Zip, DamagedEntriesAreNotTrusted) {
    auto w = NewArchive();
    TavixStartZip(w.get(), 0, nullptr);
    Add(w.get(), "data.bin", RandomBytes(4000), 1);
    TavixStopZip(w.get());
    std::string good = Bytes(w.get());

    // A flipped data byte fails the CRC: read as failed, no data kept.
    std::string flipped = good;
    flipped[30 + 8 + 100] ^= 0x55;  // inside the stored data (local header 30 + name 8)
    auto r = Opened(flipped);
    EXPECT_EQ(TavixUnzipFile(r.get(), r->entries, 0, 0), 1);
    EXPECT_FALSE(r->entries->flags & ZIP_ITEM_DATA);
    EXPECT_EQ(r->entries->data, nullptr);
    TavixStopUnzip(r.get());

    // A central directory that claims a huge size decides no allocation.
    std::string lying = good;
    size_t central = lying.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    const DWORD huge = 0x7FFFFFF0;
    std::memcpy(&lying[central + 24], &huge, 4);
    r = Opened(lying);
    EXPECT_EQ(TavixUnzipFile(r.get(), r->entries, 0, 0), 1);
    EXPECT_EQ(r->entries->data, nullptr);
    TavixStopUnzip(r.get());

    // Bytes that are not an archive open no handle.
    auto junk = NewArchive();
    ASSERT_EQ(ReadZipFileFromBuffer(junk.get(), "hello world", 11), 0);
    EXPECT_EQ(TavixStartUnzip(junk.get()), -1);
    EXPECT_EQ(junk->unzip_handle, nullptr);
    EXPECT_EQ(TavixCreateZipItemStorage(junk.get(), 0), nullptr);
}

TEST_F(Zip, OffsetsPastTheArchiveDecideNoAllocation) {
    auto w = NewArchive();
    TavixStartZip(w.get(), 0, nullptr);
    Add(w.get(), "data.txt", "payload");
    TavixStopZip(w.get());
    std::string good = Bytes(w.get());
    auto put32 = [](std::string &s, size_t at, uint32_t v) { std::memcpy(&s[at], &v, 4); };

    // An entry whose local header lies far beyond the archive.
    std::string far = good;
    size_t central = far.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    put32(far, central + 42, 0x7FFF0000);
    auto r = Opened(far);
    EXPECT_EQ(TavixUnzipFile(r.get(), r->entries, 0, 0), 1);
    EXPECT_EQ(r->capacity, far.size());
    TavixStopUnzip(r.get());

    // An entry that claims sizes far beyond the archive (stored: equal sizes pass the ratio guard).
    std::string claims = good;
    central = claims.find(std::string("PK\x01\x02", 4));
    const uint16_t stored = 0;
    std::memcpy(&claims[central + 10], &stored, 2);
    put32(claims, central + 20, 0x7FFF0000);
    put32(claims, central + 24, 0x7FFF0000);
    r = Opened(claims);
    ASSERT_NE(r->entries, nullptr);
    EXPECT_EQ(TavixUnzipFile(r.get(), r->entries, 0, 0), 1);
    TavixStopUnzip(r.get());
    DWORD pooled = 0;  // every block the session holds, in use or kept for reuse
    TavixCheckAllocated(session.get(), nullptr, &pooled, nullptr, nullptr);
    EXPECT_LT(pooled, 1u << 20);

    // A 64-bit end locator that points far beyond the archive.
    std::string locator(16, '\0');
    locator += std::string("PK\x06\x07", 4) + std::string(16, '\0');
    put32(locator, 16 + 8, 0x7FFF0000);
    put32(locator, 16 + 16, 1);  // one disk
    locator += std::string("PK\x05\x06", 4) + std::string(18, '\0');
    auto l = NewArchive();
    ASSERT_EQ(ReadZipFileFromBuffer(l.get(), locator.data(), DWORD(locator.size())), 0);
    TavixStartUnzip(l.get());
    EXPECT_EQ(l->capacity, locator.size());
    TavixStopUnzip(l.get());
}

TEST_F(Zip, FindsEntriesByRelativePath) {
    auto w = NewArchive();
    TavixStartZip(w.get(), 0, nullptr);
    Add(w.get(), "index.html", "<html>");
    Add(w.get(), "images/a.gif", "GIF89a");
    Add(w.get(), "css/site.css", "p{}");
    TavixStopZip(w.get());
    auto r = Opened(Bytes(w.get()));
    zip_item_storage *gif = Entry(r.get(), "images/a.gif");

    for (const char *path : {"images/a.gif", "./images/a.gif", "../../images/a.gif", "images\\a.gif", "IMAGES/A.GIF",
                             ".\\..\\images\\a.gif", "http://example.com/site/images/a.gif"})
        EXPECT_EQ(TavixFindMatchingZipItem(r.get(), std::string(path).data()), gif) << path;

    char rewritten[] = "images\\a.gif";
    TavixFindMatchingZipItem(r.get(), rewritten);
    EXPECT_STREQ(rewritten, "images/a.gif");  // rewritten in place

    for (const char *path : {"a.gif", "images/b.gif", "ximages/a.gif", "images/a.gif.bak", ""})
        EXPECT_EQ(TavixFindMatchingZipItem(r.get(), std::string(path).data()), nullptr) << path;
    EXPECT_EQ(TavixFindMatchingZipItem(r.get(), nullptr), nullptr);
    TavixStopUnzip(r.get());
}

TEST_F(Zip, UnzipAllStaysInsideTheTargetFolder) {
    auto w = NewArchive();
    TavixStartZip(w.get(), 0, nullptr);
    for (const char *hostile : {"../../etc/x", "/abs/y", "sub/../../z", "..\\..\\w", ".."})
        ASSERT_EQ(Add(w.get(), hostile, "evil"), 0) << hostile;
    Add(w.get(), "ok/file.txt", "fine");
    Add(w.get(), "ok\\win.txt", "windows");
    Add(w.get(), "emptydir/", "");
    Add(w.get(), "top.txt", "top");
    TavixStopZip(w.get());
    auto r = Opened(Bytes(w.get()));

    fs::path base = fs::path(env.dir()) / "a" / "b";
    fs::path target = base / "target";
    fs::create_directories(target);
    EXPECT_EQ(TavixUnzipAllFiles(r.get(), 0, 1, 0, target.c_str()), 1);  // some names were refused
    TavixStopUnzip(r.get());

    EXPECT_EQ(zvtest::ReadFile((target / "ok" / "file.txt").string()), "fine");
    EXPECT_EQ(zvtest::ReadFile((target / "ok" / "win.txt").string()), "windows");
    EXPECT_EQ(zvtest::ReadFile((target / "top.txt").string()), "top");
    EXPECT_TRUE(fs::is_directory(target / "emptydir"));
    // Nothing beside or above the target folder.
    std::set<std::string> outside;
    for (const auto &e : fs::recursive_directory_iterator(env.dir()))
        if (e.path().string().rfind(target.string(), 0) != 0) outside.insert(fs::relative(e.path(), env.dir()));
    EXPECT_EQ(outside, (std::set<std::string>{"a", "a/b", "log.txt", "notes.ini"}));
    EXPECT_FALSE(fs::exists("/abs/y"));
}

TEST_F(Zip, DamagedEntriesFailUnzipAllAndRezip) {
    auto w = NewArchive();
    TavixStartZip(w.get(), 0, nullptr);
    Add(w.get(), "good.txt", "fine");
    Add(w.get(), "bad.bin", RandomBytes(4000), 1);
    TavixStopZip(w.get());
    std::string bytes = Bytes(w.get());
    size_t local = bytes.find(std::string("PK\x03\x04", 4), 4);  // the second entry
    ASSERT_NE(local, std::string::npos);
    bytes[local + 30 + 7 + 100] ^= 0x55;  // inside its stored data: the CRC fails

    auto r = Opened(bytes);
    fs::path target = fs::path(env.dir()) / "out";
    fs::create_directories(target);
    EXPECT_EQ(TavixUnzipAllFiles(r.get(), 0, 1, 0, target.c_str()), 1);
    TavixStopUnzip(r.get());
    EXPECT_EQ(zvtest::ReadFile((target / "good.txt").string()), "fine");
    EXPECT_FALSE(fs::exists(target / "bad.bin"));  // no empty file stands for it

    auto z = NewArchive();
    ASSERT_EQ(TavixStartZip(z.get(), 0, env.path("copy.zip").c_str()), 0);
    ASSERT_EQ(ReadZipFileFromBuffer(z.get(), bytes.data(), DWORD(bytes.size())), 0);
    ASSERT_EQ(TavixStartUnzip(z.get()), 0);
    EXPECT_NE(TavixUnzipandRezip(z.get(), 1), 0);  // no marker: every entry lies before it
    TavixStopUnzip(z.get());
    TavixStopZip(z.get());
}

TEST_F(Zip, NamesLongerThanTheFormatHoldsAreRefused) {
    auto z = NewArchive();
    TavixStartZip(z.get(), 0, nullptr);
    std::string name(70000, 'n');
    EXPECT_EQ(Add(z.get(), name.c_str(), "data"), ZIP_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(z->entries, nullptr);
    EXPECT_EQ(TavixAddToZipFile(z.get(), nullptr, "x", 1, 1, 1, 0), ZIP_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(TavixAddToZipFile(z.get(), "x", nullptr, 1, 1, 1, 0), ZIP_STATUS_BAD_ARGUMENT);
    // The archive keeps the first failure and its entry for its writer.
    EXPECT_EQ(z->add_failure, ZIP_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(std::string(z->failed_entry), std::string(255, 'n'));
    // An empty piece needs no bytes: an empty file is an entry of its own.
    EXPECT_EQ(TavixAddToZipFile(z.get(), "empty.txt", nullptr, 0, 1, 1, 0), 0);
    EXPECT_EQ(Add(z.get(), std::string(65535, 'm').c_str(), "data"), 0);  // the longest that fits
    TavixStopZip(z.get());
    auto r = Opened(Bytes(z.get()));
    EXPECT_EQ(Names(r.get()), (std::vector<std::string>{"empty.txt", std::string(65535, 'm')}));
    ASSERT_NE(r->entries, nullptr);
    EXPECT_EQ(TavixUnzipFile(r.get(), r->entries, 0, 0), 0);
    EXPECT_EQ(r->entries->length, 0u);
    EXPECT_EQ(TavixUnzipFile(r.get(), r->entries->next, 0, 0), 0);
    TavixStopUnzip(r.get());
}

// A disk archive the file system does not take whole (a full disk) keeps the system's
// error, and its close reports the archive cut.
TEST_F(Zip, ADiskArchiveKeepsTheWriteError) {
    auto z = NewArchive();
    ASSERT_EQ(TavixStartZip(z.get(), 0, "/dev/full"), 0);
    Add(z.get(), "big.bin", RandomBytes(100000), 1);
    TavixStopZip(z.get());
    EXPECT_EQ(z->io_error, ENOSPC);
    EXPECT_EQ(z->error, 1);
}

TEST_F(Zip, AddersFromBase64AndFiles) {
    auto z = NewArchive();
    TavixStartZip(z.get(), 0, nullptr);
    // Decoded bytes beyond the session text buffer get a block of their own.
    std::string big = RandomBytes(100000, 9);
    std::vector<char> text(big.size() * 2);
    GenerateBase64StreamFromBuffer(nullptr, text.data(), reinterpret_cast<const BYTE *>(big.data()),
                                   DWORD(big.size()), nullptr, 0, 1);
    EXPECT_EQ(TavixAddFromB64ToZipFile(session.get(), z.get(), "big.bin", text.data(), 1, 1, 0), 0);
    EXPECT_EQ(TavixAddFromB64ToZipFile(session.get(), z.get(), "small.txt", "aGVsbG8=", 1, 1, 1), 0);

    std::string file = RandomBytes(150000, 11);
    zvtest::WriteFile(env.path("picture.gif"), file);
    EXPECT_EQ(TavixAddFromGraphicFileToZipFile(session.get(), z.get(), "picture.gif", env.path("picture.gif").c_str()),
              0);
    zvtest::WriteFile(env.path("empty.gif"), "");
    EXPECT_EQ(TavixAddFromGraphicFileToZipFile(session.get(), z.get(), "e.gif", env.path("empty.gif").c_str()), -1);
    EXPECT_EQ(TavixAddFromGraphicFileToZipFile(session.get(), z.get(), "m.gif", env.path("none.gif").c_str()), -1);
    // A relative path is also looked for in the data directory.
    zvtest::WriteFile(env.path("rel.txt"), "relative");
    EXPECT_EQ(TavixAddFromFileToZipFile(session.get(), z.get(), "rel.txt", "rel.txt"), 0);
    TavixStopZip(z.get());

    auto r = Opened(Bytes(z.get()));
    EXPECT_EQ(Names(r.get()), (std::vector<std::string>{"big.bin", "small.txt", "picture.gif", "rel.txt"}));
    for (zip_item_storage *e = r->entries; e; e = e->next) ASSERT_EQ(TavixUnzipFile(r.get(), e, 0, 0), 0) << e->name;
    auto content = [&](const char *name) {
        zip_item_storage *e = Entry(r.get(), name);
        return std::string(reinterpret_cast<char *>(e->data), e->length);
    };
    EXPECT_EQ(content("big.bin"), big);
    EXPECT_EQ(content("small.txt"), "hello");
    EXPECT_EQ(content("picture.gif"), file);
    EXPECT_EQ(content("rel.txt"), "relative");
    TavixStopUnzip(r.get());
}

TEST_F(Zip, ArchivesOnDisk) {
    std::string path = env.path("disk.zip");
    auto z = NewArchive();
    ASSERT_EQ(TavixStartZip(z.get(), 0, path.c_str()), 0);
    EXPECT_EQ(z->buffer, nullptr);
    EXPECT_EQ(z->on_disk, 1);
    Add(z.get(), "one.txt", "first");
    TavixStopZip(z.get());
    EXPECT_EQ(z->file, nullptr);
    // Nothing to save: the archive is already in its file.
    EXPECT_EQ(SaveZipFileToDisk(z.get(), env.path("copy.zip").c_str()), 0);
    EXPECT_FALSE(fs::exists(env.path("copy.zip")));
    std::string output;
    EXPECT_EQ(UnzipTest(path, &output), 0) << output;

    // Mode 2 adds to the existing archive.
    auto more = NewArchive();
    ASSERT_EQ(TavixStartZip(more.get(), 2, path.c_str()), 0);
    Add(more.get(), "two.txt", "second");
    TavixStopZip(more.get());

    auto r = NewArchive();
    ASSERT_EQ(ReadZipFileFromDisk(r.get(), path.c_str()), 0);
    EXPECT_STREQ(r->GetZipFilepath(), path.c_str());
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    EXPECT_LE(std::abs(TimeDateDifference(&now, &r->modified)), 5);
    ASSERT_EQ(TavixStartUnzip(r.get()), 0);
    TavixCreateZipItemStorage(r.get(), 0);
    EXPECT_EQ(Names(r.get()), (std::vector<std::string>{"one.txt", "two.txt"}));
    TavixStopUnzip(r.get());

    EXPECT_EQ(ReadZipFileFromDisk(r.get(), env.path("absent.zip").c_str()), 257);
    EXPECT_EQ(ReadZipFileFromDisk(r.get(), nullptr), 257);
    EXPECT_EQ(ReadZipFileFromDisk(nullptr, path.c_str()), 257);
    auto nothing = NewArchive();
    EXPECT_EQ(SaveZipFileToDisk(nothing.get(), env.path("n.zip").c_str()), 257);
}

TEST_F(Zip, RezipCopiesOneSideOfTheMarker) {
    auto w = NewArchive();
    TavixStartZip(w.get(), 0, nullptr);
    Add(w.get(), "mimetype", "application/epub+zip", 1);
    Add(w.get(), "before.txt", std::string(20000, 'b'));
    Add(w.get(), "Content.XML", "<marker/>");
    Add(w.get(), "after.txt", "after");
    TavixStopZip(w.get());
    std::string source = Bytes(w.get());

    for (int before : {1, 0}) {
        std::string path = env.path(before ? "before.zip" : "after.zip");
        auto z = NewArchive();
        ASSERT_EQ(TavixStartZip(z.get(), 0, path.c_str()), 0);
        ASSERT_EQ(ReadZipFileFromBuffer(z.get(), source.data(), DWORD(source.size())), 0);
        ASSERT_EQ(TavixStartUnzip(z.get()), 0);
        EXPECT_EQ(TavixUnzipandRezip(z.get(), before), 0);
        TavixStopUnzip(z.get());
        TavixStopZip(z.get());

        auto r = NewArchive();
        ASSERT_EQ(ReadZipFileFromDisk(r.get(), path.c_str()), 0);
        ASSERT_EQ(TavixStartUnzip(r.get()), 0);
        TavixCreateZipItemStorage(r.get(), 0);
        if (before) {
            EXPECT_EQ(Names(r.get()), (std::vector<std::string>{"mimetype", "before.txt"}));
            ASSERT_EQ(TavixUnzipFile(r.get(), Entry(r.get(), "before.txt"), 0, 0), 0);
            EXPECT_EQ(Entry(r.get(), "before.txt")->length, 20000u);
        } else {
            EXPECT_EQ(Names(r.get()), std::vector<std::string>{"after.txt"});
        }
        TavixStopUnzip(r.get());
    }
}

TEST_F(Zip, HolderDeletedWithOpenHandlesReleasesEverything) {
    auto z = NewArchive();
    TavixStartZip(z.get(), 0, nullptr);
    Add(z.get(), "a", "1");
    z.reset();  // the sanitizer build reports anything left behind

    auto w = NewArchive();
    TavixStartZip(w.get(), 0, nullptr);
    Add(w.get(), "b", "2");
    TavixStopZip(w.get());
    auto r = Opened(Bytes(w.get()));
    r.reset();
    DWORD inUse = 0;
    w.reset();
    TavixCheckAllocated(session.get(), nullptr, nullptr, &inUse, nullptr);
    EXPECT_EQ(inUse, 0u);
}

TEST_F(Zip, SessionDeletesItsHtmlPackage) {
    auto w = NewArchive();
    TavixStartZip(w.get(), 0, nullptr);
    Add(w.get(), "page.html", "<p>");
    TavixStopZip(w.get());
    auto package = Opened(Bytes(w.get()));
    w.reset();
    ASSERT_NE(package->unzip_handle, nullptr);
    session->priv->html_package = package.release();
    LogCapture log;
    session.reset();  // stops and deletes the package
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();  // no pool block was left in use
}

TEST_F(Zip, ABufferInUseIsNotReplaced) {
    auto w = NewArchive();
    TavixStartZip(w.get(), 0, nullptr);
    Add(w.get(), "a.txt", "a");
    EXPECT_EQ(TavixStartZip(w.get(), 0, nullptr), -1);  // one archive written at a time
    // An archive being written in memory keeps its buffer.
    EXPECT_EQ(ReadZipFileFromBuffer(w.get(), "PK", 2), 257);
    Add(w.get(), "b.txt", "b");
    TavixStopZip(w.get());
    std::string bytes = Bytes(w.get());

    auto r = Opened(bytes);
    // Starting to read again replaces the handle (the sanitizer build reports a lost one).
    ASSERT_EQ(TavixStartUnzip(r.get()), 0);
    // An archive being read keeps its buffer: no memory archive is started over it ...
    EXPECT_EQ(TavixStartZip(r.get(), 0, nullptr), -1);
    EXPECT_NE(r->unzip_handle, nullptr);
    // ... and a new archive read into the holder closes it first.
    ASSERT_EQ(ReadZipFileFromBuffer(r.get(), bytes.data(), DWORD(bytes.size())), 0);
    EXPECT_EQ(r->unzip_handle, nullptr);
    ASSERT_EQ(TavixStartUnzip(r.get()), 0);
    EXPECT_EQ(Names(r.get()), (std::vector<std::string>{"a.txt", "b.txt"}));  // the list read before
    TavixStopUnzip(r.get());
}

namespace {

// Runs a command through the shell; its exit code and what it printed.
int Shell(const std::string &command, const std::string &log, std::string *output) {
    int rc = std::system((command + " > '" + log + "' 2>&1").c_str());
    *output = zvtest::ReadFile(log);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace

TEST_F(Zip, NonAsciiNamesAreMarkedUtf8AndReadBackUnderTheirNames) {
    const std::string utf8 = "r\xC3\xA9sum\xC3\xA9.txt";            // résumé.txt
    const std::string latin1 = "caf\xE9.txt";                        // not UTF-8: left unmarked
    const std::string folder = "\xE6\x97\xA5\xE6\x9C\xAC/note.txt";  // 日本/note.txt
    for (bool onDisk : {false, true}) {
        SCOPED_TRACE(onDisk ? "on disk" : "in memory");
        std::string path = env.path(onDisk ? "disk.zip" : "memory.zip");
        auto z = NewArchive();
        ASSERT_EQ(TavixStartZip(z.get(), 0, onDisk ? path.c_str() : nullptr), 0);
        for (const std::string *name : {&utf8, &latin1, &folder}) ASSERT_EQ(Add(z.get(), name->c_str(), *name), 0);
        Add(z.get(), "plain.txt", "plain", 1);
        TavixStopZip(z.get());
        if (!onDisk) {
            ASSERT_EQ(SaveZipFileToDisk(z.get(), path.c_str()), 0);
        }

        auto r = NewArchive();
        ASSERT_EQ(ReadZipFileFromDisk(r.get(), path.c_str()), 0);
        ASSERT_EQ(TavixStartUnzip(r.get()), 0);
        TavixCreateZipItemStorage(r.get(), 0);
        ASSERT_EQ(Names(r.get()), (std::vector<std::string>{utf8, latin1, folder, "plain.txt"}));
        const std::vector<uLong> marked = {0x800, 0, 0x800, 0};
        unzFile u = static_cast<unzFile>(r->unzip_handle);
        size_t i = 0;
        for (int err = unzGoToFirstFile(u); err == UNZ_OK; err = unzGoToNextFile(u), ++i) {
            unz_file_info info;
            unzGetCurrentFileInfo(u, &info, nullptr, 0, nullptr, 0, nullptr, 0);
            EXPECT_EQ(info.flag & 0x800, marked[i]) << i;
        }
        TavixStopUnzip(r.get());

        // Outside readers take the names as written.
        std::string output;
        if (Shell("python3 -c 'import sys,zipfile; print(\"|\".join(zipfile.ZipFile(sys.argv[1]).namelist()[::2]))' '" +
                      path + "'",
                  env.path("py.log"), &output) == 0) {
            EXPECT_EQ(output, utf8 + "|" + folder + "\n");
        }
        fs::path out = fs::path(env.dir()) / (onDisk ? "out-disk" : "out-memory");
        if (Shell("unzip -q -o '" + path + "' -d '" + out.string() + "'", env.path("unzip.log"), &output) == 0) {
            std::set<std::string> made;
            for (const auto &e : fs::recursive_directory_iterator(out))
                if (e.is_regular_file()) made.insert(fs::relative(e.path(), out).string());
            EXPECT_EQ(made.count(utf8), 1u);
            EXPECT_EQ(made.count(folder), 1u);
            EXPECT_EQ(made.count("plain.txt"), 1u);
        }
    }
}

TEST_F(Zip, EntriesOfOneNameEachReadTheirOwnData) {
    auto w = NewArchive();
    TavixStartZip(w.get(), 0, nullptr);
    Add(w.get(), "same.txt", "first");
    Add(w.get(), "other.txt", "other");
    Add(w.get(), "same.txt", "second", 1);
    TavixStopZip(w.get());
    auto r = Opened(Bytes(w.get()));
    ASSERT_EQ(Names(r.get()), (std::vector<std::string>{"same.txt", "other.txt", "same.txt"}));
    std::vector<std::string> read;
    for (zip_item_storage *e = r->entries; e; e = e->next) {
        EXPECT_EQ(TavixUnzipFile(r.get(), e, 0, 0), 0);
        read.emplace_back(reinterpret_cast<char *>(e->data), e->length);
    }
    EXPECT_EQ(read, (std::vector<std::string>{"first", "other", "second"}));
    TavixStopUnzip(r.get());
}

TEST_F(Zip, AnEntryLeftOpenIsFinishedWhole) {
    // One deflate state serves every entry; an entry that is not closed is finished when the
    // next one opens or the archive ends, with its own size and CRC.
    const std::string a = RandomBytes(50000, 1), b(40000, 'b'), c = RandomBytes(3000, 2);
    auto w = NewArchive();
    TavixStartZip(w.get(), 0, nullptr);
    ASSERT_EQ(TavixAddToZipFile(w.get(), "a.bin", a.data(), DWORD(a.size()), 1, 0, 0), 0);
    ASSERT_EQ(Add(w.get(), "b.txt", b), 0);
    ASSERT_EQ(TavixAddToZipFile(w.get(), "c.bin", c.data(), DWORD(c.size()), 1, 0, 0), 0);
    TavixStopZip(w.get());
    EXPECT_EQ(w->deflater, nullptr);
    auto r = Opened(Bytes(w.get()));
    std::vector<std::string> read;
    for (zip_item_storage *e = r->entries; e; e = e->next) {
        EXPECT_EQ(TavixUnzipFile(r.get(), e, 0, 0), 0) << e->name;
        read.emplace_back(reinterpret_cast<char *>(e->data), e->length);
    }
    EXPECT_EQ(read, (std::vector<std::string>{a, b, c}));
    TavixStopUnzip(r.get());
}

TEST_F(Zip, ThousandsOfEntriesUnzipByteIdenticalWithoutKeepingTheirData) {
    std::mt19937 gen(11);
    std::vector<std::pair<std::string, std::string>> files;
    auto w = NewArchive();
    TavixStartZip(w.get(), 0, nullptr);
    for (int i = 0; i < 3000; ++i) {
        std::string name = "d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".bin";
        std::string data = i % 3 ? RandomBytes(gen() % 3000, unsigned(i)) : std::string(gen() % 5000, char('a' + i % 26));
        ASSERT_EQ(Add(w.get(), name.c_str(), data, i % 7 == 0), 0);
        files.emplace_back(name, data);
    }
    TavixStopZip(w.get());
    auto r = Opened(Bytes(w.get()));
    DWORD before = 0, after = 0;
    TavixCheckAllocated(session.get(), nullptr, nullptr, nullptr, &before);
    fs::path target = fs::path(env.dir()) / "all";
    ASSERT_EQ(TavixUnzipAllFiles(r.get(), 0, 0, 0, target.c_str()), 0);
    TavixCheckAllocated(session.get(), nullptr, nullptr, nullptr, &after);
    EXPECT_EQ(after, before);  // nothing of the entries stays behind in the pool
    for (const auto &[name, data] : files)
        ASSERT_EQ(zvtest::ReadFile((target / name).string()), data) << name;
    for (zip_item_storage *e = r->entries; e; e = e->next) ASSERT_EQ(e->data, nullptr);
    TavixStopUnzip(r.get());
}

TEST_F(Zip, WritingUnderEachFailingAllocationReportsTheFailure) {
    DWORD failures = 0;
    for (DWORD n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        LogCapture quiet;
        auto s = std::make_unique<ZADLsiSession>();
        auto z = std::make_unique<zipstorage>(s.get());
        std::string path = env.path("failing.zip");
        std::remove(path.c_str());
        ZVPTestFailAllocation(n);
        int status = TavixStartZip(z.get(), 0, nullptr);
        for (int i = 0; i < 4 && status == 0; ++i)
            status = Add(z.get(), ("e" + std::to_string(i)).c_str(), RandomBytes(9000, unsigned(i)), i == 3);
        TavixStopZip(z.get());
        STATUS saved = SaveZipFileToDisk(z.get(), path.c_str());
        const bool reached = ZVPTestPendingAllocationFailure() == 0;
        ZVPTestFailAllocation(0);
        if (reached) {
            ++failures;
            EXPECT_TRUE(status != 0 || saved != 0);  // never a broken archive saved as whole
        } else {
            ASSERT_EQ(status, 0);
            ASSERT_EQ(saved, 0);
            std::string output;
            EXPECT_EQ(UnzipTest(path, &output), 0) << output;
            break;
        }
        z.reset();
        s.reset();
        if (HasFailure()) break;
    }
    EXPECT_GT(failures, 3u);
}

// An archive file cut at any byte, as a full disk or as a kill, leaves the user's earlier file
// of its name as it was, whether the archive is written to its file, added to or saved from
// memory; a full disk is said (the archive's error and the system's cause, 257 from the
// save). The next write clears what a kill left and writes the archive whole.
TEST_F(Zip, ArchiveFilesCutAtAnyByteLeaveTheEarlierFile) {
    const std::string folder = env.path("out"), path = folder + "/book.zip";
    const std::string one = RandomBytes(20000), two = RandomBytes(30000, 4);
    // Writes or adds one entry through the archive's file: 0, or the cause of its failure.
    auto written = [&](int mode, const char *name, const std::string &data) -> long {
        auto z = NewArchive();
        if (TavixStartZip(z.get(), mode, path.c_str()) != 0) return z->io_error ? z->io_error : -1;
        Add(z.get(), name, data, 1);
        TavixStopZip(z.get());
        return z->error ? z->io_error : 0;
    };
    auto memory = NewArchive();
    ASSERT_EQ(TavixStartZip(memory.get(), 0, nullptr), 0);
    Add(memory.get(), "one.bin", one, 1);
    TavixStopZip(memory.get());
    fs::create_directories(folder);
    ASSERT_EQ(written(0, "one.bin", one), 0);
    const std::string base = zvtest::ReadFile(path);  // an archive to add to
    ASSERT_FALSE(base.empty());

    struct Case {
        const char *name;
        std::string earlier;
        std::function<long()> write;
        long failed;
        std::map<std::string, std::string> entries;
    };
    const Case cases[] = {
        {"written to its file", "the user's", [&] { return written(0, "one.bin", one); }, EFBIG, {{"one.bin", one}}},
        {"added to", base, [&] { return written(2, "two.bin", two); }, EFBIG, {{"one.bin", one}, {"two.bin", two}}},
        {"saved from memory", "the user's", [&] { return long(SaveZipFileToDisk(memory.get(), path.c_str())); }, 257,
         {{"one.bin", one}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto reset = [&] {
            fs::remove_all(folder);
            fs::create_directories(folder);
            zvtest::WriteFile(path, c.earlier);
        };
        reset();
        ASSERT_EQ(c.write(), 0);
        zvtest::ForEachCut(zvtest::ReadFile(path).size(), [&](const zvtest::Cut &cut) {
            reset();
            zvtest::RunCut(cut, c.write, c.failed);
            EXPECT_EQ(zvtest::VisibleContents(folder), (std::map<std::string, std::string>{{"book.zip", c.earlier}}));
            // Only a killed writer with a named temporary leaves anything.
            EXPECT_EQ(zvtest::HasLeftovers(folder), cut.killed && cut.named);
            EXPECT_EQ(c.write(), 0);
            EXPECT_FALSE(zvtest::HasLeftovers(folder));
            EXPECT_EQ(EntriesOf(path), c.entries);
        });
    }
}

// Entries unzipped where the user has files of their names: a cut at any byte of an entry's
// file, as a full disk or as a kill, leaves no cut file under an entry's name and loses no
// earlier file. Unzipped alone, each file goes into place when whole, the one cut keeping
// its earlier file; beside an output, the failed unzip fails the output's set of files and
// every earlier file stays, the output's too. The next unzip clears what a kill left and
// writes every file whole.
TEST_F(Zip, UnzippedFilesCutAtAnyByteLeaveTheEarlierFiles) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a.txt", std::string(3000, 'a')}, {"sub/b.bin", RandomBytes(20000)}, {"sub/deep/c.bin", RandomBytes(5000, 5)}};
    auto w = NewArchive();
    ASSERT_EQ(TavixStartZip(w.get(), 0, nullptr), 0);
    for (const auto &[name, data] : files) Add(w.get(), name.c_str(), data, name == "sub/b.bin");
    TavixStopZip(w.get());
    auto r = Opened(Bytes(w.get()));
    const std::string folder = env.path("out");
    const std::string page = "page.htm";

    for (const bool beside : {false, true}) {
        SCOPED_TRACE(beside ? "beside an output" : "alone");
        auto unzip = [&]() -> long {
            if (!beside) return TavixUnzipAllFiles(r.get(), 0, 1, 0, folder.c_str());
            zvfiles::WholeFile output;
            if (output.Begin(folder + "/" + page) != 0) return -1;
            std::fputs("page", output.Stream());
            long result = 0;
            {
                zvfiles::SideFiles::Scope scope(&output.Beside());
                result = TavixUnzipAllFiles(r.get(), 0, 1, 0, folder.c_str());
            }
            const int committed = output.Commit();
            return result ? result : committed;
        };
        // The folder as each file would leave it: whole (true) or earlier.
        auto contents = [&](const std::function<bool(size_t)> &whole) {
            std::map<std::string, std::string> all = {{"sub/", ""}, {"sub/deep/", ""}};
            for (size_t i = 0; i < files.size(); ++i)
                all[files[i].first] = whole(i) ? files[i].second : "earlier " + files[i].first;
            if (beside) all[page] = whole(files.size()) ? "page" : "the user's page";
            return all;
        };
        zvtest::ForEachCut(20000, [&](const zvtest::Cut &cut) {
            fs::remove_all(folder);
            fs::create_directories(folder + "/sub/deep");
            for (const auto &[name, data] : files) zvtest::WriteFile(folder + "/" + name, "earlier " + name);
            if (beside) zvtest::WriteFile(folder + "/" + page, "the user's page");
            zvtest::RunCut(cut, unzip, 1);
            // The first file longer than the limit is the one cut.
            size_t cutAt = 0;
            while (cutAt < files.size() && files[cutAt].second.size() <= cut.limit) ++cutAt;
            EXPECT_EQ(zvtest::VisibleContents(folder), contents([&](size_t i) { return !beside && i < cutAt; }));
            // Only a killed writer with a named temporary leaves anything.
            EXPECT_EQ(zvtest::HasLeftovers(folder), cut.killed && cut.named);
            EXPECT_EQ(unzip(), 0);
            EXPECT_EQ(zvtest::FolderContents(folder), contents([](size_t) { return true; }));
        });
    }
    TavixStopUnzip(r.get());
}
