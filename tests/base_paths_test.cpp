// Lexical paths in both systems' spellings. Built into the Linux unit tests and the Windows tests alike:
// each table names its style, so both builds check both.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/archive_path.h"
#include "base/paths.h"

namespace {

// Short names keep each table row on one line; the style goes to every call explicitly, except to
// archiveRelativePath, which takes none.
constexpr PathStyle P = PathStyle::Posix, W = PathStyle::Windows;

std::string_view styleName(PathStyle s) {
    return s == P ? "posix" : "windows";
}

}  // namespace

// Cleaning drops a ".." that would climb above a root, but keeps it at the front of a relative
// path, where it still means something.
TEST(PathStyles, CleanKeepsEachRoot) {
    struct Case {
        PathStyle style;
        const char *in, *want;
    };
    // The root decides the result. In "C:x\..\..\y" the first ".." cancels x and the second stays,
    // because "C:" without a separator is no root. In "\\server\share\a\..\..\b" the second ".."
    // is dropped, because server and share together are the root. A drive letter keeps the case it
    // came in.
    for (auto [style, in, want] : std::initializer_list<Case>{
             {P, "", "."},
             {P, "a//b/./c/", "a/b/c"},
             {P, "a/../../x", "../x"},
             {P, "/../x", "/x"},
             {P, "/", "/"},
             {P, "a\\b", "a\\b"},  // a backslash is part of a Linux name
             {W, "", "."},
             {W, "C:\\Games\\..\\x", "C:\\x"},
             {W, "C:/Games//MRF/", "C:\\Games\\MRF"},
             {W, "c:\\..\\..", "c:\\"},
             {W, "C:", "C:"},
             {W, "C:x\\..\\..\\y", "C:..\\y"},  // a drive's current folder: relative
             {W, "\\\\server\\share\\a\\..\\..\\b", "\\\\server\\share\\b"},
             {W, "//server/share", "\\\\server\\share\\"},
             {W, "\\Games\\..\\..\\x", "\\x"},
             {W, "a/b\\..\\c", "a\\c"},
             {W, "..\\x", "..\\x"},
         }) {
        SCOPED_TRACE(fmt::format("{} {}", styleName(style), in));
        EXPECT_EQ(cleanPath(in, style), want);
    }
}

// The second argument of a join ends up below the first even when it starts with a separator. A
// bare "C:" gains a separator here, though cleaning alone leaves it as it is.
TEST(PathStyles, JoinParentBaseAndAbsolute) {
    EXPECT_EQ(joinPath("C:\\Games", "mrf/game/default.xex", W), "C:\\Games\\mrf\\game\\default.xex");
    EXPECT_EQ(joinPath("C:", "Games/MRF PC Port", W), "C:\\Games\\MRF PC Port");
    EXPECT_EQ(joinPath("\\\\nas\\games", "..\\..\\x", W), "\\\\nas\\games\\x");
    EXPECT_EQ(joinPath("/games/mod", "/etc/passwd", P), "/games/mod/etc/passwd");

    struct Case {
        PathStyle style;
        const char *in, *parent, *base;
        bool absolute;
    };
    // A root is its own parent and its own base name, so a loop that walks up must stop when the
    // parent equals the path. "\x" has a root but no drive, so it is not absolute; in Posix style
    // "C:" is an ordinary folder name, which makes "C:/x" relative.
    for (auto [style, in, parent, base, absolute] : std::initializer_list<Case>{
             {P, "/a/b", "/a", "b", true},
             {P, "/a", "/", "a", true},
             {P, "/", "/", "/", true},
             {P, "b", ".", "b", false},
             {P, "C:/x", "C:", "x", false},
             {W, "C:\\a\\b", "C:\\a", "b", true},
             {W, "C:\\a", "C:\\", "a", true},
             {W, "C:\\", "C:\\", "C:\\", true},
             {W, "C:/a/b/", "C:\\a", "b", true},
             {W, "C:a", "C:", "a", false},
             {W, "\\\\server\\share\\x", "\\\\server\\share\\", "x", true},
             {W, "\\\\server\\share", "\\\\server\\share\\", "\\\\server\\share\\", true},
             {W, "\\x", "\\", "x", false},
             {W, "x\\y", "x", "y", false},
         }) {
        SCOPED_TRACE(fmt::format("{} {}", styleName(style), in));
        EXPECT_EQ(parentDir(in, style), parent);
        EXPECT_EQ(baseName(in, style), base);
        EXPECT_EQ(isAbsolutePath(in, style), absolute);
    }
    // Both separators split, a run of them counts as one, and the drive is a part of its own.
    EXPECT_EQ(splitPath("C:\\a/b\\\\c", W), (std::vector<std::string>{"C:", "a", "b", "c"}));
}

TEST(PathStyles, CleanRelativeRefusesDrivesAndBackslashEscapesOnBothSystems) {
    for (PathStyle style : {P, W}) {
        SCOPED_TRACE(styleName(style));
        for (const char *bad :
             {"../x.dll", "a/../../x.dll", "/etc/passwd", "", ".", "a/..", "C:/x", "C:x",
              "c:\\windows\\x.dll", "..\\x", "a\\..\\..\\x", "\\x", "\\\\server\\share\\x"}) {
            SCOPED_TRACE(bad);
            // The empty string is the refusal, so callers must test for it. "." and "a/.." are
            // refused too, since they name the folder itself and no file in it.
            EXPECT_EQ(cleanRelative(bad, style), "");
        }
        EXPECT_EQ(cleanRelative("a/../b.dll", style), "b.dll");
    }
    // An accepted path comes back in the separators of its style.
    EXPECT_EQ(cleanRelative("bin/x.dll", P), "bin/x.dll");
    EXPECT_EQ(cleanRelative("bin/x.dll", W), "bin\\x.dll");
    EXPECT_EQ(cleanRelative("bin\\..\\x.dll", W), "x.dll");

    // A refusal is an empty result here, not an empty string. One leading backslash is accepted
    // and dropped, unlike in cleanRelative, and the result is spelled with forward slashes.
    for (const char *bad : {"C:/x", "c:x", "..\\x", "a\\..\\..\\x", "\\\\server\\share\\x", "//host/x"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(archiveRelativePath(bad));
    }
    EXPECT_EQ(archiveRelativePath("\\materials\\a\\..\\b.vtf"), "materials/b.vtf");
}

TEST(PathStyles, WithinComparesWindowsPathsWithoutLetterCase) {
    struct Case {
        PathStyle style;
        const char *dir, *path;
        bool want;
    };
    // Whole names are compared, not just leading characters: "/games/modx" starts with
    // "/games/mod" and is still outside. The path is cleaned first, so "C:/Games/MRF/../MRFx"
    // counts as C:\Games\MRFx. A root such as "/" or "C:\" already ends in its separator and must
    // not need a second one.
    for (auto [style, dir, path, want] : std::initializer_list<Case>{
             {P, "/games/mod", "/games/mod/a/b", true},
             {P, "/games/mod", "/games/modx", false},
             {P, "/games/mod", "/Games/mod/a", false},
             {P, "/", "/x", true},
             {W, "C:\\Games\\MRF", "c:\\games\\mrf\\game\\x", true},
             {W, "C:\\Games\\MRF", "C:/Games/MRF/../MRFx", false},
             {W, "C:\\Games\\MRF", "D:\\Games\\MRF\\x", false},
             {W, "C:\\", "C:\\x", true},
             {W, "C:\\", "D:\\x", false},
             {W, "\\\\nas\\share", "\\\\NAS\\Share\\x", true},
             {W, "\\\\nas\\share", "\\\\nas\\sharex\\x", false},
         }) {
        SCOPED_TRACE(fmt::format("{} {} {}", styleName(style), dir, path));
        EXPECT_EQ(isWithin(dir, path, style), want);
    }
}

TEST(PathStyles, FileAddressNamesExactlyTheFile) {
    struct Case {
        PathStyle style;
        const char *path, *want;
    };
    // Escaping works on bytes, so the two bytes of one accented letter become %C3%A9, and a
    // literal "%" must become %25 or it would read as an escape. The drive's colon stays. A
    // share's server takes the host's place, which leaves two slashes instead of three. A path
    // that is not absolute gives an empty address.
    for (auto [style, path, want] : std::initializer_list<Case>{
             {P, "/run/user/1000/mrf-launcher-Ab12/page.html",
              "file:///run/user/1000/mrf-launcher-Ab12/page.html"},
             {P, "/tmp/a b/100%#?.html", "file:///tmp/a%20b/100%25%23%3F.html"},
             {P, "/home/\xc3\xa9/p.html", "file:///home/%C3%A9/p.html"},
             {P, "relative/p.html", ""},
             {W, "C:\\Users\\Ann Lee\\AppData\\Local\\Temp\\p.html",
              "file:///C:/Users/Ann%20Lee/AppData/Local/Temp/p.html"},
             {W, "c:/x/p&q.html", "file:///c:/x/p%26q.html"},
             {W, "\\\\nas\\share\\p.html", "file://nas/share/p.html"},
             {W, "\\x\\p.html", ""},
         }) {
        SCOPED_TRACE(fmt::format("{} {}", styleName(style), path));
        EXPECT_EQ(fileAddress(path, style), want);
    }
}
