// A collection of documents made for titling and sorting: each document is added by its
// UNID in the order made, and helpers read back the titles, the categories and the order.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collection_fixture.h"

namespace zvtest {

class TitledCollectionTest : public ::testing::Test {
protected:
    void SetUp() override { session.InitializeProduct(); }

    // A document with these items, added to the collection.
    UNID Add(const Fields &items) {
        UNID unid{};
        db.Doc(items, &unid);
        EXPECT_EQ(c.AddDoc("", "titles.nsf", UnidText(unid).c_str()), 1u);
        made.push_back(unid);
        return unid;
    }

    // Empties the collection: no entries and no categories; its databases stay registered.
    void Clear() {
        while (collection_category *node = c.CategoryHead) {
            c.CategoryHead = node->next;
            delete node;
        }
        c.CategoryTail = nullptr;
        while (tavix_collection *e = c.EntryHead) {
            c.EntryHead = e->next;
            delete e;
        }
        c.EntryTail = nullptr;
        c.DocCount = 0;
    }
    // Empties the collection and adds the documents made so far again, in the order made.
    void Refill() {
        Clear();
        for (const UNID &unid : made) EXPECT_EQ(c.AddDoc("", "titles.nsf", UnidText(unid).c_str()), 1u);
    }

    static const collection_annotation *AnnotationOf(const tavix_collection *entry) {
        return (entry->flags & COLL_ANNOTATED) ? static_cast<const collection_annotation *>(entry->data) : nullptr;
    }

    // The titles in list order.
    std::vector<std::string> Titles() const {
        std::vector<std::string> out;
        for (const tavix_collection *e = c.EntryHead; e; e = e->next)
            out.push_back(AnnotationOf(e) ? AnnotationOf(e)->title : "<none>");
        return out;
    }

    // The categories in list order as "category1/category2", each followed by the titles
    // of its chain: "A/x: t1 t2".
    std::vector<std::string> Categories() const {
        std::vector<std::string> out;
        for (const collection_category *k = c.CategoryHead; k; k = k->next) {
            std::string line = std::string(k->category1) + "/" + k->category2 + ":";
            for (const tavix_collection *e = k->first; e; e = AnnotationOf(e)->next_in_category)
                line += std::string(" ") + AnnotationOf(e)->title;
            out.push_back(line);
        }
        return out;
    }

    ScratchEnv env;
    FixtureDb db{env, "titles.nsf"};
    ZADLsiSession session;
    TavixCollection c{&session};
    std::vector<UNID> made;
};

}  // namespace zvtest
