/*
 * Sets the prompt's texts from the language table according to mode; OK writes "1" under a
 * mode-dependent key when the box is ticked.
 */
#include "prompt_dialog.h"

#include "../res/resource.h"
#include "services.h"

namespace capture::win {

BOOL PromptDialog::OnInitDialog() {
  SetDlgItemTextA(hwnd_, IDC_PROMPT_TEXT, g_texts.Text(mode_ == 1 ? 37 : 35).c_str());
  SetDlgItemTextA(hwnd_, IDC_PROMPT_CHECK, g_texts.Text(36).c_str());
  return TRUE;
}

void PromptDialog::OnOK() {
  if (IsDlgButtonChecked(hwnd_, IDC_PROMPT_CHECK) == BST_CHECKED)
    g_ini.Write("UI", mode_ == 1 ? "jpgmsg" : "showagain", "1");
  EndDialog(IDOK);
}

}  // namespace capture::win
