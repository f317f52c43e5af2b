// Device answers: a USB access library whose every answer comes from the input (the handles it
// enumerates, each call's result, every byte it hands back: ids, INQUIRY, NVM, status words,
// sense data, the image-ready record, memory reads), driven through the exports and then
// through the current transport's reads. Once the input is used up every call fails, so no
// poll of the driver outlasts its input.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "io/io_object.h"
#include "platform/files.h"
#include "rm305xt/rm305xt.h"
#include "session/current_scanner.h"
#include "usb/nt96226.h"

namespace {

FuzzedDataProvider* g_in = nullptr;

bool Answers() { return g_in && g_in->remaining_bytes() > 0 && g_in->ConsumeBool(); }

int Result() { return Answers() ? 1 : 0; }

// Fills what the caller gave with input bytes; a short input leaves the rest zero.
int Fill(void* buffer, unsigned int count) {
  if (!Answers()) return 0;
  if (buffer && count > 0) {
    std::memset(buffer, 0, count);
    const auto bytes = g_in->ConsumeBytes<uint8_t>(count);
    if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
  }
  return 1;
}

int EnumAvailableDevice(void* context, int (*callback)(void*, int)) {
  if (!Answers()) return 0;
  const int count = g_in->ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < count; ++i)
    if (!callback(context, g_in->ConsumeIntegralInRange(-1, 30))) break;
  return 1;
}
int GetFirstAvailableDevice() { return Answers() ? g_in->ConsumeIntegralInRange(-1, 30) : 0; }
int ConnectToDevice(int) { return Result(); }
int DisconnectDevice(int) { return Result(); }
int ConnectIsAvailable(int) { return Result(); }
int GetData(int, unsigned char, void* buffer, unsigned int count) { return Fill(buffer, count); }
int SetData(int, unsigned char, void*, unsigned int) { return Result(); }
int MemoryWrite(int, unsigned int, unsigned int, void*) { return Result(); }
int MemoryRead(int, unsigned int, unsigned int count, void* buffer) { return Fill(buffer, count); }
unsigned int GetProcAddress(int, const char*) {
  return Answers() ? g_in->ConsumeIntegral<unsigned int>() : 0;
}
int Call(int, unsigned int, void* buffer, unsigned int length) { return Fill(buffer, length); }
unsigned int TimeOutGet(int) { return Answers() ? g_in->ConsumeIntegral<unsigned int>() : 0; }
int TimeOutSet(int, unsigned int) { return Result(); }

template <class F>
void* Address(F* f) {
  return reinterpret_cast<void*>(f);
}

class FuzzedLibrary : public plat::DynamicLibrary {
 public:
  bool Unload() override { return true; }
  void* Symbol(const char* name) const override {
    const std::string n = name;
    if (n == "NvUSB_EnumAvailableDevice") return Address(&EnumAvailableDevice);
    if (n == "NvUSB_GetFirstAvailableDevice") return Address(&GetFirstAvailableDevice);
    if (n == "NvUSB_ConnectToDevice") return Address(&ConnectToDevice);
    if (n == "NvUSB_DisconnectDevice") return Address(&DisconnectDevice);
    if (n == "NvUSB_ConnectIsAvailable") return Address(&ConnectIsAvailable);
    if (n == "NvUSB_VenderCmd_GetData") return Address(&GetData);
    if (n == "NvUSB_VenderCmd_SetData") return Address(&SetData);
    if (n == "NvUSB_MemoryWrite") return Address(&MemoryWrite);
    if (n == "NvUSB_MemoryRead") return Address(&MemoryRead);
    if (n == "NvUSB_GetProcAddress") return Address(&GetProcAddress);
    if (n == "NvUSB_Call") return Address(&Call);
    if (n == "NvUSB_Cfg_DeviceTimeOutGet") return Address(&TimeOutGet);
    if (n == "NvUSB_Cfg_DeviceTimeOutSet") return Address(&TimeOutSet);
    return nullptr;
  }
};

std::unique_ptr<plat::DynamicLibrary> Load(const std::string&) {
  return std::make_unique<FuzzedLibrary>();
}

// The transport's reads, each into a block of its own exact size.
void ReadThroughTransport(FuzzedDataProvider& in) {
  IoObject* io = g_pIoObject;
  if (!io) return;
  IoLockHold hold;
  if (io->IoLockStart(&hold)) {
    for (int i = in.ConsumeIntegralInRange(0, 6); i > 0 && in.remaining_bytes() > 0; --i) {
      const uint32_t len = in.ConsumeIntegralInRange<uint32_t>(0, 4096);
      std::vector<uint8_t> front(len), rear(len);
      uint32_t got = 0;
      switch (in.ConsumeIntegralInRange(0, 5)) {
        case 0: io->Read(front.data(), len, in.ConsumeIntegral<uint8_t>(), 0); break;
        case 1: io->ReadImage(front.data(), in.ConsumeBool() ? rear.data() : nullptr, len,
                              in.ConsumeIntegral<uint8_t>(), &got); break;
        case 2: io->Inquiry(front.data(), len, 0); break;
        case 3: io->RequestSense(); break;
        case 4: io->TestUnitReadyDefault(); break;
        default: io->CheckDevice(); break;
      }
    }
  }
  io->IoLockEnd(&hold);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Locks of this process only, in a folder of its own.
  char dir[] = "/tmp/kq-fuzz-locks-XXXXXX";
  if (mkdtemp(dir)) setenv("KQDRV_LOCK_DIR", dir, 1);
  CNT96226::SetLibraryLoaderForTest(&Load);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  g_in = &in;
  InitializeDriver();
  if (InitializeScanner() == 1 || in.ConsumeBool()) {
    DeviceInfo* infos = nullptr;
    uint32_t count = 0;
    if (GetDeviceList(&infos, &count, 0) == 1 && count > 0) {
      SelectDevice(infos[in.ConsumeIntegralInRange<uint32_t>(0, count - 1)].szName);
    }
    DestroyDeviceList(infos);
    int32_t status = 0;
    GetScannerStatusEx(0, 0, 0, &status);
    GetLastStatusCode(0, &status);
    NVMData nvm;
    ReadNVMData(&nvm);
    OVNVMBlock block;
    ReadOVNVMData(&block);
    EndorserNVMData endorser;
    ReadEndorserNVMData(&endorser);
    TestNVM();
    ReadThroughTransport(in);
  }
  TerminateDriver();
  g_in = nullptr;
  return 0;
}
