// The scanner selection dialog shown before the main frame: driver type and TWAIN source.
#pragma once

#include <memory>

#include "services.h"
#include "window.h"

namespace capture::win {

class ScannerSelectDialog : public Dialog {
 public:
  bool PreTranslate(MSG& msg) override;

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  INT_PTR OnDialogMessage(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  void LoadDriverMode();
  void SaveDriverMode();
  void SaveScannerName();
  void LoadSettings();
  void OnDriverTypeSelChange();

  ModuleTwainManager manager_;
  AppSessionHost host_;
  std::unique_ptr<TwainSession> session_;
};

}  // namespace capture::win
