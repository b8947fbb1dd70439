/* Pairs each control class name with the LControl::Create instantiation for its implementing
   class, so the factory can build a control from a name. The factory pointer is used unchecked, so
   callers must pass a live one. */
static void RegisterControlClasses(const ControlFactoryRCPtr & controlFactoryRCPtr)
{
	controlFactoryRCPtr->RegisterControlClass(_T("ControlPanel.Panel.BufferSize"), LControl::Create<LBufferSizePanel>);
	controlFactoryRCPtr->RegisterControlClass(_T("ControlPanel.View.Device"), LControl::Create<LDeviceView>);
	controlFactoryRCPtr->RegisterControlClass(_T("ControlPanel.Knob"), LControl::Create<LControlPanel_Knob>);
	controlFactoryRCPtr->RegisterControlClass(_T("ControlPanel.DialogPanel"), LControl::Create<LControlPanel_DialogPanel>);
	controlFactoryRCPtr->RegisterControlClass(_T("ControlPanel.MainControl"), LControl::Create<LControlPanel_MainControl>);
}
