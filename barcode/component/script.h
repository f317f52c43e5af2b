// The test script of the barcode component: what each read finds and which calls fail.
//
//   # comment
//   no-component            BC_ConnectEvents hands back no component
//   no-dual                 the component does not answer its dual interface
//   fail <entry> <call>     the call-th call (from 1) of entry <entry> fails
//   throw <entry> <call>    that call runs out of memory inside the component
//   read                    starts the answer of the next read (entry 15)
//   count <n>               result count of that read (default: its number of results)
//   status <s>              read status (default 0)
//   result <type> <left> <top> <width> <height> [text]   one result; the text is the rest
//                                                         of the line after one space
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "decode/decoder.h"

namespace kqbc {

struct ScriptRead {
  std::vector<Decoded> results;
  int count = -1;  // -1: the number of results
  int status = 0;
};

struct ScriptFailure {
  int entry;
  int call;
  bool out_of_memory = false;
};

struct Script {
  bool no_component = false;
  bool no_dual = false;
  std::vector<ScriptFailure> failures;
  std::vector<ScriptRead> reads;
};

// False with `error` naming the line when the text is not a script.
bool ParseScript(std::string_view text, Script* script, std::string* error);

}  // namespace kqbc
