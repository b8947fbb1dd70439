#ifndef __DEVICEVIEW_H__
#define __DEVICEVIEW_H__

#include "DeviceViewBase.h"

// LDeviceView (DeviceView) on LDeviceViewBase (DeviceViewBase)
class LDeviceView : public LDeviceViewBase
{
public:
	NHRESULT Initialize();

private:

};

#endif
