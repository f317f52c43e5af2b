/*
 * Keeps a singly linked list of nodes, each owning its transport and model objects plus a copy of
 * the device record. Refresh clears the list and walks the transport table until an entry has no
 * enumerator. It creates a transport and a model for each enumerated record that matches a model
 * row, and appends only pairs where both exist. Find and GetDeviceInfos read the nodes in
 * insertion order.
 */
#include "session/device_list.h"

#include <cstring>
#include <new>

#include "device/device_name.h"
#include "io/io_object.h"
#include "model/scanner.h"
#include "session/device_infos.h"
#include "session/model_table.h"
#include "session/transport_table.h"

CDeviceList::CDeviceList() { Refresh(); }

CDeviceList::~CDeviceList() { Clear(); }

// The transport and model are deleted with each node, so pointers Find handed out no longer refer
// to live objects after Clear or Refresh.
void CDeviceList::Clear() {
  for (Node* n = m_head; n;) {
    Node* next = n->next;
    delete n->transport;
    delete n->model;
    delete n;
    n = next;
  }
  m_head = m_tail = nullptr;
  m_count = 0;
}

void CDeviceList::Append(IoObject* transport, CScanner* model, const DeviceRecord& record) {
  Node* node = new (std::nothrow) Node{transport, model, nullptr, record};
  if (!node) {
    delete transport;
    delete model;
    return;
  }
  // Appending at the tail keeps enumeration order, so GetFirst returns the first device found.
  if (m_tail)
    m_tail->next = node;
  else
    m_head = node;
  m_tail = node;
  ++m_count;
}

void CDeviceList::Refresh() {
  Clear();
  m_refused = 0;
  for (const TransportEntry* t = g_TransportTable; t->pfnEnumerate; ++t) {
    DeviceRecord* records = nullptr;
    uint32_t count = 0;
    t->pfnEnumerate(&MatchSupportedModel, &records, &count);
    for (uint32_t i = 0; records && i < count; ++i) {
      const ModelEntry* row = FindSupportedModel(records[i]);
      // Records that match no model row are skipped, even though the enumerator was given the
      // match filter.
      if (!row) continue;
      IoObject* transport = nullptr;
      CScanner* model = nullptr;
      // If either create throws bad_alloc, whatever was already created is deleted below.
      try {
        uint32_t refused = 0;
        transport = t->pfnCreate(records[i], &MatchSupportedModel, &refused);
        if (!transport && refused && !m_refused) m_refused = refused;
        model = row->pfnCreate ? row->pfnCreate() : nullptr;
      } catch (const std::bad_alloc&) {
        // A device whose objects cannot be created is left out.
      }
      if (transport && model)
        Append(transport, model, records[i]);
      else {
        delete transport;
        delete model;
      }
    }
    // The records are freed after each transport's loop; Append keeps its own copy of each record.
    FreeDeviceRecords(records);
  }
}

void CDeviceList::Find(IoObject** transport, CScanner** model, const char* name) const {
  *transport = nullptr;
  *model = nullptr;
  if (!m_head) return;
  if (!name || !*name) {
    *transport = m_head->transport;
    *model = m_head->model;
    return;
  }
  ModelEntry pattern;
  // The name is parsed into a pattern once and compared with each node's record in order.
  ParseDeviceName(pattern, name);
  for (const Node* n = m_head; n; n = n->next) {
    if (MatchDevice(pattern, n->record)) {
      *transport = n->transport;
      *model = n->model;
      return;
    }
  }
}

uint32_t CDeviceList::GetDeviceInfos(DeviceInfo** infos, uint32_t* count) const {
  *infos = m_count ? AllocDeviceInfos(m_count) : nullptr;
  if (!*infos) {
    *count = 0;
    return 0;
  }
  uint32_t i = 0;
  // Append counts every node it links, so i ends equal to m_count.
  for (const Node* n = m_head; n; n = n->next) ToDeviceInfo(n->record, &(*infos)[i++]);
  *count = i;
  return i;
}
