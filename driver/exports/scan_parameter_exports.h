// The lamp check of SetScanParameter, also run by the job start.
#pragma once

class IoObject;

// True when the lamp is ready. A lamp that is off is switched on; off or warming stores
// 164 / 2009, a failed light read the transport's pair.
bool CheckLampReady(IoObject& io);
