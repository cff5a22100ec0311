/*
 * Exports a small collection as a book with a title page, then prints its entry names, contents
 * files, first memo's page and consistency report, without comparing them to expected text.
 */
#include "epub_fixture.h"
#include <iostream>
namespace zvtest {
TEST_F(EpubTest, Smoke) {
    const UNID a = Memo("First & <one>");
    Memo("Second");
    RecordMemo("Third", [](RecordBuilder &b) { b.PabDefinition(1).PabReference(1).Text("x").Image(TinyGif(), 8, 8); });
    const std::string book = Export("UseTheme=x TitlePage='My & book' BookProducedBy=Me");
    for (auto &n : EntryNames(book)) std::cout << n << "\n";
    std::cout << Opf(book) << Ncx(book) << Nav(book) << Entry(book, PageOf(a));
    std::cout << Consistency(book);
    std::system(("cp " + book + " /tmp/zv82/smoke.epub").c_str());
}
}
