// A mail to many recipients: a To list of 136 and of 1,365 canonical names (the larger
// 62,790 bytes, as much as a text list holds), each a person of names.nsf with an Internet
// address. Per list: the whole conversion to a MIME message with ZUVOResolveINET=1, as a
// program on the toolkit converts a mail (BM_Conversion), and the recipient item's look-up
// alone (BM_LookupAlone), each in microseconds per address, with the opens of names.nsf
// per conversion (names_opens) and by all conversions of the program so far (names_opens_all). Per-address costs of the two sizes read against
// each other: a walk that grows with the list shows as a larger cost per address.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mail_store.h"
#include "render/mime/directory_lookup.h"
#include "zvp/environment.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/testhooks.h"

namespace {

constexpr int kMostRecipients = 1365;

// Recipient i's canonical name, 44 bytes: with its length word, 46 bytes of the list.
std::string Recipient(int i) {
    char name[64];
    std::snprintf(name, sizeof name, "CN=Recipient %04d Lastname/OU=Sales01/O=Acme", i);
    return name;
}

struct Mail {
    Mail() {
        OSSetEnvironmentVariable("ZUVOInternetDomain", "acme.example");
        OSSetEnvironmentVariable("ZUVOResolveINET", "1");
        DBHANDLE names = NULLHANDLE;
        NSFDbOpen("names.nsf", &names);
        for (int i = 0; i < kMostRecipients; ++i) {
            NOTEHANDLE person = NULLHANDLE;
            NSFNoteCreate(names, &person);
            const std::string name = Recipient(i);
            const std::string mail = "recipient" + std::to_string(i) + "@acme.example";
            NSFItemSetText(person, "Form", "Person", 6);
            NSFItemAppendTextList(person, "FullName", name.c_str(), static_cast<WORD>(name.size()), TRUE);
            NSFItemSetText(person, "InternetAddress", mail.c_str(), static_cast<WORD>(mail.size()));
            NSFNoteUpdate(person, 0);
            NSFNoteClose(person);
        }
        NSFDbClose(names);
        char data[MAXPATH];
        OSGetDataDirectory(data);
        namesPath = std::string(data) + "/names.nsf";
        opensMade = ZVPTestDbOpenCount(namesPath.c_str());
    }

    // A memo to the first `count` recipients.
    NOTEHANDLE Memo(int count) {
        zvtest::RecordBuilder body;
        zvbench::AddParagraphs(body, 4);
        NOTEHANDLE note = store.NewMemo(body.Items());
        NSFItemDelete(note, "SendTo", 6);
        for (int i = 0; i < count; ++i) {
            const std::string name = Recipient(i);
            NSFItemAppendTextList(note, "SendTo", name.c_str(), static_cast<WORD>(name.size()), TRUE);
        }
        return note;
    }

    zvbench::MailStore store;
    std::string namesPath;
    DWORD opensMade = 0;  // the opens of names.nsf while it was made
};

Mail &TheMail() {
    static auto *mail = new Mail;
    return *mail;
}

void BM_Conversion(benchmark::State &state) {
    Mail &mail = TheMail();
    const int count = static_cast<int>(state.range(0));
    NOTEHANDLE note = mail.Memo(count);
    FILE *sink = std::fopen("/dev/null", "w");
    const DWORD opensBefore = ZVPTestDbOpenCount(mail.namesPath.c_str());
    int64_t conversions = 0;
    for (auto _ : state) {
        zvbench::ConvertNote(mail.store.session(), note, sink);
        ++conversions;
    }
    const DWORD opensNow = ZVPTestDbOpenCount(mail.namesPath.c_str());
    std::fclose(sink);
    NSFNoteClose(note);
    state.counters["us_per_address"] =
        benchmark::Counter(static_cast<double>(count) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
    state.counters["names_opens"] =
        static_cast<double>(opensNow - opensBefore) / static_cast<double>(conversions);
    // Every open of names.nsf by conversions since the program started.
    state.counters["names_opens_all"] = static_cast<double>(opensNow - mail.opensMade);
}
BENCHMARK(BM_Conversion)->Arg(136)->Arg(kMostRecipients)->Unit(benchmark::kMillisecond);

void BM_LookupAlone(benchmark::State &state) {
    Mail &mail = TheMail();
    const int count = static_cast<int>(state.range(0));
    NOTEHANDLE note = mail.Memo(count);
    std::vector<char> out(0xFFFF);
    for (auto _ : state) {
        int flag = 0;
        const WORD n = LookupItemForMultipleUsersInField(&mail.store.session(), nullptr, "$Users", note, "SendTo",
                                                         "InternetAddress", out.data(), 0xFFFF, 1, 0, 0, 0, 0, "To",
                                                         nullptr, &flag);
        benchmark::DoNotOptimize(n);
    }
    NSFNoteClose(note);
    state.counters["us_per_address"] =
        benchmark::Counter(static_cast<double>(count) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_LookupAlone)->Arg(136)->Arg(kMostRecipients)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
