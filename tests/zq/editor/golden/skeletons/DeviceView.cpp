/*
 * Initialize binds no children here and simply returns S_OK.
 */
#include "DeviceView.h"

NHRESULT LDeviceView::Initialize()
{
	try
	{

	}
	catch (...)
	{
		return E_FAIL;
	}
	return S_OK;
}

