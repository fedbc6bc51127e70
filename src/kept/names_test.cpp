/*
 * Checks the naming rules against exact results, with literal inputs and registries built in
 * memory, so nothing here depends on files on disk. The table tests run each row through one
 * function and stream the input into the failure message, which tells the failing row apart. The
 * others check properties of a folder name, the numbering of names already taken and the label
 * made from a path.
 */
#include <gtest/gtest.h>

#include <string>

#include "kept/kept_internal.hpp"

namespace {

struct NameCase {
  std::string input;
  std::string expected;
};

TEST(KeptNames, FolderNameFromTitle) {
  // Eighty characters but 240 bytes in UTF-8, so a limit counted in bytes would cut this title and
  // fail its row.
  const std::string kanji80 = [] {
    std::string s;
    for (int i = 0; i < 80; ++i) s += "撮";
    return s;
  }();
  const std::string a80(80, 'a');
  const NameCase cases[] = {
      {"Tanaka/Suzuki: 2024?", "Tanaka／Suzuki： 2024？"},
      {"a\tb\nc", "abc"},
      {"say \"hi\" *now* <x>|\\", "say ”hi” ＊now＊ ＜x＞｜＼"},
      {"", "撮影"},
      {"   ", "撮影"},
      {"...", "撮影"},
      {"..", "撮影"},
      {"Wedding. ", "Wedding"},
      {". Wedding", " Wedding"},
      {"nul", "nul_"},
      {"Com1.backup", "Com1.backup_"},
      {"COM10", "COM10"},
      {"CONSOLE", "CONSOLE"},
      {"lpt0", "lpt0_"},
      {"ＣＯＮ", "ＣＯＮ"},
      {a80, a80},
      {kanji80, kanji80},
      {a80 + "bbbbbbbbbbbbbbbbbbbb", a80},
      // cut at 80 characters, then trimmed again
      {std::string(78, 'x') + "  ." + "tail", std::string(78, 'x')},
      {"../../etc", "／..／etc"},
  };
  for (const auto& c : cases) EXPECT_EQ(kept::folder_name_from_title(c.input), c.expected) << c.input;
}

TEST(KeptNames, FolderNameNeverLeavesTheKeptRoot) {
  // Only the shape of the result matters here, not the exact name. The last title becomes ".."
  // once its control characters are dropped, so it passes only because mapping runs before
  // trimming.
  for (std::string title : {"..", "../x", "/abs", "a/../b", "\\..\\", " . ", "\x01..\x02"}) {
    const std::string name = kept::folder_name_from_title(title);
    EXPECT_FALSE(name.empty()) << title;
    EXPECT_EQ(name.find('/'), std::string::npos) << title;
    EXPECT_NE(name, ".");
    EXPECT_NE(name, "..");
  }
}

// Leading dots go before the extension is looked for, so "..jpg" is left as "jpg", a stem without
// an extension, and gives "jpg.jpg". The row with the control character is split into two literals
// because the b would otherwise be read as another hex digit of the escape.
TEST(KeptNames, KeptFileName) {
  const NameCase cases[] = {
      {"IMG_0001.JPG", "IMG_0001.JPG"},
      {"IMG_0001.jpeg", "IMG_0001.jpeg"},
      {"IMG_0001.png", "IMG_0001.jpg"},
      {"IMG_0001", "IMG_0001.jpg"},
      {"a.tar.gz", "a.tar.jpg"},
      {"sub/dir\\IMG_2.jpg", "IMG_2.jpg"},
      {".hidden.jpg", "hidden.jpg"},
      {"..jpg", "jpg.jpg"},
      {"IMG_3  .jpg", "IMG_3.jpg"},
      {"IMG_4...JPG", "IMG_4.JPG"},
      {"folder/", "写真.jpg"},
      {"", "写真.jpg"},
      {"..", "写真.jpg"},
      {"../..", "写真.jpg"},
      {"/", "写真.jpg"},
      {".JPG", "JPG.jpg"},
      {"  .JPEG", "JPEG.jpg"},
      {"x/. .JPG", "写真.JPG"},
      {"aux.jpg", "写真_aux.jpg"},
      {"CON.jpg", "写真_CON.jpg"},
      {"com7 .JPG", "写真_com7.JPG"},
      {"a:b.jpg", "a：b.jpg"},
      {"a\x07"
       "b.jpg",
       "ab.jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(kept::kept_file_name(c.input), c.expected) << c.input;
}

TEST(KeptNames, ReservedDeviceNames) {
  // Blanks after the device name are ignored but a blank before it is not, and full-width letters
  // do not match the ASCII names.
  const std::pair<std::string, bool> cases[] = {
      {"CON", true},    {"con.txt", true},  {"Nul ", true},  {"nul .x", true}, {"COM0", true}, {"lpt9.jpg", true},
      {"COM10", false}, {"CONSOLE", false}, {" CON", false}, {"COMx", false},  {"", false},    {"ＣＯＭ1", false},
  };
  for (const auto& [name, reserved] : cases) EXPECT_EQ(kept::is_reserved_device_name(name), reserved) << name;
}

TEST(KeptNames, UniqueFolderNameComparesInUnicodeLowerCase) {
  const kept::KeptFolders registry{{"p1", "wedding"}, {"p2", "Wedding (2)"}, {"p3", "ÉTÉ"}, {"me", "Mine"}};
  EXPECT_EQ(kept::unique_folder_name("Wedding", registry, "new"), "Wedding (3)");
  // "ÉTÉ" matches "été" only when letters beyond ASCII are lowered too.
  EXPECT_EQ(kept::unique_folder_name("été", registry, "new"), "été (2)");
  EXPECT_EQ(kept::unique_folder_name("Portrait", registry, "new"), "Portrait");
  // A project's own entry never counts as taken.
  EXPECT_EQ(kept::unique_folder_name("mine", registry, "me"), "mine");
  // With the plain name alone taken, numbering starts at 2.
  EXPECT_EQ(kept::unique_folder_name("Wedding", {{"p1", "wedding"}}, "new"), "Wedding (2)");
}

TEST(KeptNames, FolderLabel) {
  EXPECT_EQ(kept::folder_label("/home/u/Pictures/moravend/撮影 (2)"), "ピクチャ/moravend/撮影 (2)");
  // The label's front part is fixed text, so it stays the same for a folder that lies elsewhere.
  EXPECT_EQ(kept::folder_label("/elsewhere/Wedding"), "ピクチャ/moravend/Wedding");
  EXPECT_EQ(kept::folder_label("/"), "ピクチャ/moravend/");
  // Trailing separators and "." do not hide the folder's name; ".." names none.
  EXPECT_EQ(kept::folder_label("/home/u/Pictures/moravend/Wedding/"), "ピクチャ/moravend/Wedding");
  EXPECT_EQ(kept::folder_label("/home/u/Wedding/."), "ピクチャ/moravend/Wedding");
  EXPECT_EQ(kept::folder_label("/home/u/.."), "ピクチャ/moravend/");
  EXPECT_EQ(kept::folder_label("."), "ピクチャ/moravend/");
}

}  // namespace
