// romwright's command line, as any caller might type or script it.
//
// The input is the argument list: the tokens between 0 bytes (as argv holds
// them), after the program name. Besides the promises of parseRunOptions the
// -k number is checked against a plain reading of its rule.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "romwright/app/options.h"

namespace {

using fuzzing::expectThat;

// The -k rule read literally: leading white space, an optional sign, digits
// up to the first non-digit; no digits give 0; the result is limited to
// 0..4096 however many digits follow.
int readBackKbByTheRule(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::size_t first = i;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0) ++i;
  std::string digits = text.substr(first, i - first);
  while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
  if (negative || digits.empty()) return 0;
  if (digits.size() > 4) return romwright::kMaxReadBackKb;
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value > romwright::kMaxReadBackKb ? romwright::kMaxReadBackKb : value;
}

bool isWorkOption(const std::string& token) {
  return token == "-rf" || token == "-wf" || token == "-rs" || token == "-ws" || token == "-re" ||
         token == "-we" || token == "-x" || token == "-y";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args{"romwright"};
  std::string token;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(token);
      token.clear();
    } else {
      token.push_back(static_cast<char>(data[i]));
    }
  }
  if (size > 0 && data[size - 1] != 0) args.push_back(token);

  const romwright::RunOptions options = romwright::parseRunOptions(args);
  expectThat(options.readBackKb >= 0 && options.readBackKb <= romwright::kMaxReadBackKb,
             "-k is limited to 0..4096");
  expectThat(
      options.sramKb == 0 || options.sramKb == 2 || options.sramKb == 8 || options.sramKb == 32,
      "save RAM size is 0, 2, 8 or 32");
  expectThat(!options.flashWritePath || options.updateSettings, "-wf updates the settings");

  // Help stays on exactly when no work option took effect. A work option
  // missing its argument at the end has none, and ends the parse.
  bool work = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& t = args[i];
    const bool takesArgument = t == "-rf" || t == "-wf" || t == "-rs" || t == "-ws" || t == "-k";
    if (takesArgument && i + 1 >= args.size()) break;
    if (isWorkOption(t)) work = true;
    if (takesArgument) ++i;
  }
  expectThat(options.showHelp == !work, "help is shown exactly when no work option is given");

  for (std::size_t i = 1; i < args.size(); ++i) {
    expectThat(romwright::parseReadBackKb(args[i]) == readBackKbByTheRule(args[i]),
               "-k reads leading white space, a sign and digits, limited to 0..4096");
  }
  return 0;
}
