/*
 * Declares a panel that keeps counted references to three child controls and has one notification
 * handler for each. Initialize fills the references.
 */
#ifndef __BUFFERSIZEPANEL_H__
#define __BUFFERSIZEPANEL_H__


// LBufferSizePanel (BufferSizePanel) on LPanel (Panel)
class LBufferSizePanel : public LPanel
{
public:
	NHRESULT Initialize();

private:
	// The class keyword inside each template argument declares the control type in place, so these
	// members need no full definition here.
	RCPtr<class LSlider>				mSliderVolumeRCPtr;
	RCPtr<class LLabel>				mVolume_levelRCPtr;
	RCPtr<class LControlPanel_Knob>				mKnobGainRCPtr;

	NHRESULT OnSliderVolumeNotification(const NotificationDistributorRCPtr & distributorRCPtr, const ConstNotificationRCPtr & notificationRCPtr);
	NHRESULT OnVolume_levelNotification(const NotificationDistributorRCPtr & distributorRCPtr, const ConstNotificationRCPtr & notificationRCPtr);
	NHRESULT OnKnobGainNotification(const NotificationDistributorRCPtr & distributorRCPtr, const ConstNotificationRCPtr & notificationRCPtr);
};

#endif
