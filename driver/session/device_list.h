// The list of attached devices that match the model table, each with its own transport and
// model object.
#pragma once
#include <cstdint>

#include "device/device_record.h"

class IoObject;
class CScanner;

class CDeviceList {
 public:
  // The constructor refreshes.
  CDeviceList();
  ~CDeviceList();
  CDeviceList(const CDeviceList&) = delete;
  CDeviceList& operator=(const CDeviceList&) = delete;

  // Destroys every node (with its transport and model) and lists the devices present now.
  void Refresh();
  // Adds a node at the tail, taking ownership of both objects; nothing is added (and both are
  // destroyed) when the node cannot be allocated.
  void Append(IoObject* transport, CScanner* model, const DeviceRecord& record);
  void Clear();
  uint32_t GetCount() const { return m_count; }
  // The long code of the first device the last Refresh left out because its lock was refused
  // (0: none was).
  uint32_t Refused() const { return m_refused; }
  // The first node whose record the name matches; an empty or absent name gives the first
  // node. Both outputs are null when none does.
  void Find(IoObject** transport, CScanner** model, const char* name) const;
  void GetFirst(IoObject** transport, CScanner** model) const { Find(transport, model, nullptr); }
  // A new array (new[]) of one DeviceInfo per node, names rebuilt (none for an empty list).
  // Returns the count; on allocation failure the array is null and the count 0.
  uint32_t GetDeviceInfos(DeviceInfo** infos, uint32_t* count) const;

 private:
  struct Node {
    IoObject* transport;
    CScanner* model;
    Node* next;
    DeviceRecord record;
  };
  uint32_t m_count = 0;
  uint32_t m_refused = 0;
  Node* m_head = nullptr;
  Node* m_tail = nullptr;
};
