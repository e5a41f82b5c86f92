// An error keeps its place (the file, the entry) and its cause apart from its text, which stays
// the exact text the user sees.
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "toolkit/errors.h"

namespace rpq {
namespace {

struct PlaceCase {
    const char* what;
    Error error;
    std::string where, path;  // AddPlace's arguments ("" where: no AddPlace)
    std::string message, file, cause;
    bool sentence;
};

// Each case copies a fresh error, calls AddPlace when `where` is set, and checks the text, the
// file and the cause. For example, EReadError("cut short") led by "/d/maps.rpq" reads
// "/d/maps.rpq: Stream read error (cut short)", while its cause stays "Stream read error (cut
// short)". An error whose text already holds the path gets no lead, and an EFCreateError keeps its
// own file unless a lead is put in front.
TEST(Error, AddPlaceKeepsTheFileAndTheCauseApartFromTheText) {
    const std::vector<PlaceCase> cases = {
        {"a lead in front", EReadError("cut short"), "/d/maps.rpq", "/d/maps.rpq",
         "/d/maps.rpq: Stream read error (cut short)", "/d/maps.rpq",
         "Stream read error (cut short)", false},
        {"a lead by file name, the file by path", EReadError(), "maps.rpq", "/d/maps.rpq",
         "maps.rpq: Stream read error", "/d/maps.rpq", "Stream read error", false},
        {"a lead without a path", Error("Something broke"), "-", "", "-: Something broke", "-",
         "Something broke", true},
        {"an open error names its file already", EFOpenError("/d/maps.rpq", "gone"), "/d/maps.rpq",
         "/d/maps.rpq", "Cannot open file /d/maps.rpq (gone)", "/d/maps.rpq",
         "Cannot open file /d/maps.rpq (gone)", false},
        {"a message naming the path in words of its own", Error("In pack /d/maps.rpq, two"),
         "/d/maps.rpq", "/d/maps.rpq", "In pack /d/maps.rpq, two", "/d/maps.rpq",
         "In pack /d/maps.rpq, two", true},
        {"a file named by the error stays when the message names the path",
         EFCreateError("/out/maps", "made from /d/maps.rpq"), "/d/maps.rpq", "/d/maps.rpq",
         "Cannot create file /out/maps (made from /d/maps.rpq)", "/out/maps",
         "Cannot create file /out/maps (made from /d/maps.rpq)", false},
        {"the lead of the file it concerns replaces the file", EFCreateError("/out/TGA", "full"),
         "/d/maps.rpq", "/d/maps.rpq", "/d/maps.rpq: Cannot create file /out/TGA (full)",
         "/d/maps.rpq", "Cannot create file /out/TGA (full)", false},
        {"an empty place adds nothing", Error("Something broke"), "", "", "Something broke", "",
         "Something broke", true},
    };
    // Taken by value because AddPlace changes the error, so every case starts from the error
    // exactly as listed.
    for (PlaceCase c : cases) {
        SCOPED_TRACE(c.what);
        // An empty `where` skips AddPlace altogether; the last case shows the error then keeps its
        // text and has no file.
        if (!c.where.empty())
            c.error.AddPlace(c.where, c.path);
        EXPECT_EQ(c.error.Message(), c.message);
        // what() must always give the same text as Message(), after a lead as well.
        EXPECT_STREQ(c.error.what(), c.message.c_str());
        EXPECT_EQ(c.error.File(), c.file);
        EXPECT_EQ(c.error.Cause(), c.cause);
        // In these cases only plain Error values count as opening with a sentence, with or without
        // a lead; the typed errors never do.
        EXPECT_EQ(c.error.OpensWithSentence(), c.sentence);
    }
}

// An error raised with the system's errno has the system's text for its cause, and is marked
// NoSpace() for ENOSPC alone: by the errno, never by the text. The mark stays when the error
// gains its place.
TEST(Error, TheSystemsNoSpaceMarksTheError) {
    struct Case {
        const char* what;
        Error error;
        std::string cause;
        bool noSpace;
    };
    // The system's text for ENOSPC is fetched once, and the last case feeds it in as plain text to
    // prove that the words alone do not set NoSpace().
    const std::string noRoom = SystemErrorText(ENOSPC);
    const std::vector<Case> cases = {
        {"a write without room", EWriteError(SystemCause{ENOSPC}),
         "Stream write error (" + noRoom + ")", true},
        {"a write refused otherwise", EWriteError(SystemCause{EIO}),
         "Stream write error (" + SystemErrorText(EIO) + ")", false},
        {"a write without the system's cause", EWriteError(SystemCause{0}), "Stream write error",
         false},
        {"a file made without room", EFCreateError("/out/a", SystemCause{ENOSPC}),
         "Cannot create file /out/a (" + noRoom + ")", true},
        {"a file refused otherwise", EFCreateError("/out/a", SystemCause{EACCES}),
         "Cannot create file /out/a (" + SystemErrorText(EACCES) + ")", false},
        {"the same words given as text", EWriteError(noRoom), "Stream write error (" + noRoom + ")",
         false},
    };
    // Every case is led by "/out/a", so each check also shows that the mark and the cause survive
    // AddPlace.
    for (Case c : cases) {
        SCOPED_TRACE(c.what);
        c.error.AddPlace("/out/a", "/out/a");
        EXPECT_EQ(c.error.Cause(), c.cause);
        EXPECT_EQ(c.error.NoSpace(), c.noSpace);
    }
}

// The first lead and AddCause give "in.rpq: Pack would grow (at entry 2)". The second lead goes in
// front of that text and takes over File(), and the cause becomes everything after the outer lead.
TEST(Error, ASecondLeadMakesTheCauseBeginWithTheFirst) {
    Error e("Pack would grow");
    e.AddPlace("in.rpq", "/d/in.rpq");
    e.AddCause("at entry 2");
    e.AddPlace("/d/result.log", "/d/result.log");
    EXPECT_EQ(e.Message(), "/d/result.log: in.rpq: Pack would grow (at entry 2)");
    EXPECT_EQ(e.File(), "/d/result.log");
    EXPECT_EQ(e.Cause(), "in.rpq: Pack would grow (at entry 2)");
    EXPECT_FALSE(e.OpensWithSentence());
    // The same lead again changes nothing.
    e.AddPlace("/d/result.log", "/d/result.log");
    EXPECT_EQ(e.Message(), "/d/result.log: in.rpq: Pack would grow (at entry 2)");
    EXPECT_EQ(e.Cause(), "in.rpq: Pack would grow (at entry 2)");
}

// ThrowAt must rethrow under the error's own type, here EFCreateError. File() becomes the given
// path while the text keeps naming "/d/x" and gains no lead.
TEST(Error, ThrowAtKeepsTheTypeAndNamesTheFile) {
    try {
        ThrowAt(EFCreateError("/d/x", "it exists"), "/d/other");
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), "Cannot create file /d/x (it exists)");
        EXPECT_EQ(e.File(), "/d/other");
        EXPECT_FALSE(e.OpensWithSentence());
        // Returning here means ADD_FAILURE is reached only when ThrowAt comes back without
        // throwing.
        return;
    }
    ADD_FAILURE() << "no EFCreateError";
}

// The entry is never read out of the message text: it is empty until SetEntry, and only the first
// SetEntry call sticks.
TEST(Error, TheFirstEntryNamedStays) {
    EReadError e("entry 3 \"a.tga\" holds damaged data");
    EXPECT_FALSE(e.Entry().has_value());
    e.SetEntry(3, "a.tga");
    e.SetEntry(5, "b.tga");
    ASSERT_TRUE(e.Entry().has_value());
    EXPECT_EQ(e.Entry()->Index, 3u);
    EXPECT_EQ(e.Entry()->Name, "a.tga");
}

}  // namespace
}  // namespace rpq
