/*
 * Binds the panel to three named child controls and subscribes one handler per child to
 * NID_VALUE_CHANGE. Initialize stores all the children first, because each registration names a
 * stored child as the distributor to listen to. The handlers consume nothing and return
 * NH_FORWARD_TO_BASE.
 */
#include "BufferSizePanel.h"

NHRESULT LBufferSizePanel::Initialize()
{
	try
	{
		// A null result throws, and the catch below turns that into E_FAIL; children looked up
		// earlier stay stored, while no handler has been registered yet.
		THROW_IF_NULL(mSliderVolumeRCPtr = SliderRCPtr::Downcast(GetChild(_T("sliderVolume"))), "Child Control Not Found");
		THROW_IF_NULL(mVolume_levelRCPtr = LabelRCPtr::Downcast(GetChild(_T("volume level"))), "Child Control Not Found");
		THROW_IF_NULL(mKnobGainRCPtr = ControlPanel_KnobRCPtr::Downcast(GetChild(_T("knobGain"))), "Child Control Not Found");

		VERIFY_SUCCEEDED(mNotificationHandlerRCPtr->RegisterForNotification(&LBufferSizePanel::OnSliderVolumeNotification, mSliderVolumeRCPtr, NID_VALUE_CHANGE)); 
		VERIFY_SUCCEEDED(mNotificationHandlerRCPtr->RegisterForNotification(&LBufferSizePanel::OnVolume_levelNotification, mVolume_levelRCPtr, NID_VALUE_CHANGE)); 
		VERIFY_SUCCEEDED(mNotificationHandlerRCPtr->RegisterForNotification(&LBufferSizePanel::OnKnobGainNotification, mKnobGainRCPtr, NID_VALUE_CHANGE)); 
	}
	catch (...)
	{
		return E_FAIL;
	}
	return S_OK;
}

NHRESULT LBufferSizePanel::OnSliderVolumeNotification(const NotificationDistributorRCPtr & distributorRCPtr, const ConstNotificationRCPtr & notificationRCPtr)
{
	return NH_FORWARD_TO_BASE;
}


NHRESULT LBufferSizePanel::OnVolume_levelNotification(const NotificationDistributorRCPtr & distributorRCPtr, const ConstNotificationRCPtr & notificationRCPtr)
{
	return NH_FORWARD_TO_BASE;
}


NHRESULT LBufferSizePanel::OnKnobGainNotification(const NotificationDistributorRCPtr & distributorRCPtr, const ConstNotificationRCPtr & notificationRCPtr)
{
	return NH_FORWARD_TO_BASE;
}


