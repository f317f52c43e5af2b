// The two ability records a host reads to learn what the current scanner can do, built from a
// page of its identification (INQUIRY) data, the model's capabilities and the option status.
#pragma once
#include <cstdint>

#include "rm305xt/rm305xt.h"

class CScanner;

constexpr uint32_t kInquiryDataSize = 165;

// Capability ids of the ability records.
constexpr uint32_t kCapAbilityUsbNames = 36;  // a USB transport reports "USB" as both names
constexpr uint32_t kCapKeepProductText = 40;  // the formal name does not replace the product
constexpr uint32_t kCapNoHalftoneLevels = 57;
constexpr uint32_t kCapHalftoneLevelsOnly = 58;

// One rule of the flag sets: when the condition holds, its bits are added to each set. A rule
// may ask a capability on top of (or instead of, with kAlways) an identification bit.
struct AbilityFlagRule {
  enum Test : uint8_t { kAnyBit, kNoBit, kAllBits, kAlways };
  enum CapTest : uint8_t { kNoCap, kWithCap, kWithoutCap };
  uint8_t byte;
  uint8_t mask;
  Test test;
  CapTest capTest;
  uint8_t cap;
  uint32_t a, b, e, f, g;
};

// The table that fills flag sets A, B, E, F and G.
extern const AbilityFlagRule kAbilityFlagRules[];
extern const uint32_t kAbilityFlagRuleCount;
constexpr uint32_t kAbilityFlagsBStart = 0x82418BF7;

// Built from inquiry (one page of identification data), the model, the option status and, for
// the extended record, the concern-area count and the cached identification data.
void BuildScannerAbility(const uint8_t inquiry[kInquiryDataSize], const CScanner& model,
                         ScannerAbility* out);
void BuildScannerAbilityEx(const uint8_t inquiry[kInquiryDataSize], const CScanner& model,
                           ScannerAbilityEx* out);

// A formal name (16 bytes, from the NVM record) that is not empty replaces the product text.
void UseFormalName(const char formalName[16], ScannerAbility* out);
void UseFormalName(const char formalName[16], ScannerAbilityEx* out);

// The transport's names into the extended record; usbNames: the model has capability 36.
void SetTransportNames(const char* interfaceName, const char* portName, bool usbNames,
                       ScannerAbilityEx* out);
