// The prompt that asks for a PDF viewer (mode 0) or warns about black-and-white JPEG files
// (mode 1), and can be silenced for good.
#pragma once

#include "window.h"

namespace capture::win {

class PromptDialog : public Dialog {
 public:
  explicit PromptDialog(int mode = 0) : mode_(mode) {}

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;

 private:
  int mode_;
};

}  // namespace capture::win
