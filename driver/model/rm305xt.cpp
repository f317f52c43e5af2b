/*
 * Sets up the RM-305XT: its capability list, ended by 0, goes to the base constructors, and
 * InitModel then sets its block size, speed mode and mirroring, with the front mirror left off
 * until an adjustment requests it.
 */
#include "model/rm305xt.h"

const uint32_t CRM305XT::kCapabilities[] = {
    kCapModelBackgroundLines, kCapColorMatrix, kCapNoCalibration, kCapContinuousReadPath,
    kCapBinaryAsGray,         kCapPageWideBackground, kCapNoTailCarry, kCapSoftwareHalftone,
    kCapGrayAsColor,          kCapRm305xtMarker,      0,
};

CRM305XT::CRM305XT() : CCorvaneLite(kCapabilities) { InitModel(); }

void CRM305XT::InitModel() {
  m_ioBlockSize = kIoBlockSize;
  m_speedMode = 1;
  m_modelDuplex = 0;
  m_duplexTransferKind = 0;
  m_mirrorEnabled = 1;
  m_rearMirror = 1;
  m_frontMirrorPending = 0;
}

CScanner* CreateRM305XT() { return new CRM305XT(); }
