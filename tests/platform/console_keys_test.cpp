// Keys a terminal sends as escape sequences, read under a pseudo-terminal:
// each editing, cursor and function key comes out as the PC's two codes, 0
// and the key's scan code, and so does Alt with a typing key (ESC and the
// key) with its Alt scan code; a sequence of no known key gives nothing;
// Escape on its own is still the key 27. From a pipe the bytes stay keys of their
// own (console_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace {

using vntest::Child;
using vntest::Ending;
using vntest::Input;

const std::string kChild = VN_CONSOLE_CHILD;

struct TypedKey {
    const char* name;
    std::string typed;
    std::vector<int> codes;
};

std::vector<int> Extended(int scanCode) {
    return {0, scanCode};
}

const TypedKey kTypedKeys[] = {
    {"PageUp", "\x1b[5~", Extended(0x49)},
    {"PageDown", "\x1b[6~", Extended(0x51)},
    {"Insert", "\x1b[2~", Extended(0x52)},
    {"Delete", "\x1b[3~", Extended(0x53)},
    {"Home", "\x1b[H", Extended(0x47)},
    {"Home, numbered", "\x1b[1~", Extended(0x47)},
    {"End", "\x1b[F", Extended(0x4F)},
    {"End, numbered", "\x1b[4~", Extended(0x4F)},
    {"Up", "\x1b[A", Extended(0x48)},
    {"Down", "\x1b[B", Extended(0x50)},
    {"Right", "\x1b[C", Extended(0x4D)},
    {"Left", "\x1b[D", Extended(0x4B)},
    {"Up, application mode", "\x1bOA", Extended(0x48)},
    {"Left, application mode", "\x1bOD", Extended(0x4B)},
    {"F1", "\x1bOP", Extended(0x3B)},
    {"F4", "\x1bOS", Extended(0x3E)},
    {"F1, Linux console", "\x1b[[A", Extended(0x3B)},
    {"F5", "\x1b[15~", Extended(0x3F)},
    {"F6", "\x1b[17~", Extended(0x40)},
    {"F10", "\x1b[21~", Extended(0x44)},
    {"F11", "\x1b[23~", Extended(0x85)},
    {"F12", "\x1b[24~", Extended(0x86)},
    {"Ctrl+Right", "\x1b[1;5C", Extended(0x74)},
    {"Ctrl+PageUp", "\x1b[5;5~", Extended(0x84)},
    {"Alt+Left", "\x1b[1;3D", Extended(0x9B)},
    {"Shift+Up is Up", "\x1b[1;2A", Extended(0x48)},
    {"Shift+F1", "\x1b[1;2P", Extended(0x54)},
    {"Ctrl+F12", "\x1b[24;5~", Extended(0x8A)},
    {"unknown number", "\x1b[99~", {}},
    {"keypad centre", "\x1b[E", {}},
    {"private mode report", "\x1b[?1;2c", {}},
    {"a plain key after them", "x", {'x'}},
    // Alt and a typing key: the PC's 0 and the key's Alt scan code.
    {"Alt+X", "\x1bx", Extended(0x2D)},
    {"Alt+1", "\0331", Extended(0x78)},
    {"Alt+Q", "\x1bq", Extended(0x10)},
    {"Alt+Shift+Q is Alt+Q", "\x1bQ", Extended(0x10)},
    {"Alt+Shift+1 is Alt+1", "\x1b!", Extended(0x78)},
    {"Alt+0", "\0330", Extended(0x81)},
    {"Alt+=", "\x1b=", Extended(0x83)},
    {"Alt+M", "\x1bm", Extended(0x32)},
    {"Alt+/", "\x1b/", Extended(0x35)},
    {"Alt+Enter", "\x1b\r", Extended(0x1C)},
    {"Alt+Backspace", "\x1b\x7f", Extended(0x0E)},
    {"Alt with a key the PC has no code for", "\x1b\x01", {}},
    {"Escape twice", "\x1b\x1b", {27, 27}},
};

TEST(TerminalKeys, SequencesAndAltKeysGiveThePcsExtendedKeysAndEscapeStaysAKey) {
    std::string typed;
    std::vector<int> codes;
    for (const TypedKey& k : kTypedKeys) {
        typed += k.typed;
        codes.insert(codes.end(), k.codes.begin(), k.codes.end());
    }
    // Escape last, on its own: it is told from a sequence by the pause after it.
    typed += "\x1b";
    codes.push_back(27);
    Child child(kChild, {"waiting", "read", std::to_string(codes.size())}, Input::Terminal);
    ASSERT_TRUE(child.WaitForOutput("waiting 0\r\n")) << child.Output();
    ASSERT_TRUE(child.Type(typed));
    const Ending ending = child.Wait();
    ASSERT_TRUE(ending.exited) << child.Output();
    EXPECT_EQ(ending.status, 0);

    std::string expected = "waiting 0\r\n";
    for (int code : codes) expected += "key " + std::to_string(code) + "\r\n";
    EXPECT_EQ(child.Output(), expected);
}

}  // namespace
