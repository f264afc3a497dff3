// What both programs take from their command line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/Startup.h"

namespace shell {

using Words = std::vector<std::string>;

namespace {

// The program name and empty words are dropped; blanks, line breaks and quotes inside a word stay.
TEST(CommandLineArguments, DropEmptyOnesAndKeepBlanksAndQuotes) {
  char program[] = "sealdex", empty[] = "", spaced[] = "https://x.example/a b", b[] = "b",
       line[] = "two\nlines", quoted[] = "\"q\"";
  struct {
    std::vector<char*> argv;
    Words args;
  } const cases[] = {
      {{program}, {}},
      {{program, empty}, {}},
      {{program, empty, spaced, empty, b}, {"https://x.example/a b", "b"}},
      {{program, line, quoted}, {"two\nlines", "\"q\""}},
  };
  for (const auto& c : cases) {
    // The copy gains the null pointer that ends a real argv, which argc leaves out: the third case
    // passes 5 with six pointers and expects two words back.
    std::vector<char*> argv = c.argv;
    argv.push_back(nullptr);
    EXPECT_EQ(CommandLineArguments(static_cast<int>(c.argv.size()), argv.data()), c.args);
  }
}

}  // namespace

}  // namespace shell
