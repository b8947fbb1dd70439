/*
 * Connects the skin's controls to the models that hold the panel's logic. Each Initialize looks up
 * its children by name, registers handlers for their notifications and then builds its model or
 * module with callbacks into the controls. Notifications come in through OnNotification, go
 * through the handler map to a handler and from there to the model, which changes the controls
 * through the callbacks. Children may be missing, so members are tested for null before use. The
 * main control links the device view to the view root, and the device view links the driver
 * properties to the status display.
 */
#include "panel/views/DeviceViews.h"

#include <string>

#include "zq/app/FrameworkApp.h"
#include "zq/base/Exception.h"
#include "zq/base/Holder.h"
#include "panel/views/CaptureParam.h"
#include "platform/win32/ProcessServices.h"
#include "zq/controls/HandlerDispatch.h"
#include "zq/notification/Notification.h"
#include "zq/notification/NotificationCenterManager.h"
#include "zq/notification/NotificationNames.h"
#include "zq/system/ApplicationShell.h"
#include "zq/system/OpenDocument.h"
#include "zq/system/RegistryKey.h"

namespace ZQ {

namespace {

// Keeps the low byte of each character, which is enough for the ASCII control names it is given
// here for error texts.
std::string ToNarrow(const char16_t* text) {
  std::string narrow;
  for (; *text != 0; ++text) narrow += char(*text);
  return narrow;
}

// Children of the device views are looked up by name; a missing one is the "Null Pointer"
// runtime error, which each Initialize catches.
template <class T = LControl>
RCPtr<T> Required(const LControl& parent, const char16_t* name, const char* where,
                  const char* owner) {
  const ControlRCPtr& child = parent.GetChild(WideString(name));
  // A child of another class counts as missing, so callers can use the returned pointer without
  // testing it.
  auto* typed = child.IsNull() ? nullptr : dynamic_cast<T*>(child.Get());
  if (typed == nullptr) {
    ThrowNullPointer(Here(where), std::string(owner) + " couldn't find " + ToNarrow(name));
  }
  return RCPtr<T>(typed);
}

// A null control is skipped, as an optional child may be absent. A refused registration throws
// FailedResultException, which the Initialize methods let through, while they swallow the
// exceptions for missing children.
template <class T>
void RegisterOrThrow(LControlHandlerMap<T>& map, typename LControlHandlerMap<T>::Handler handler,
                     const ControlRCPtr& from, const char16_t* name, const char* where) {
  if (from.IsNull()) return;
  if (Failed(map.RegisterForNotification(handler, NotificationDistributorRCPtr(from.Get()), name, 0))) {
    throw FailedResultException(where);
  }
}

// Gives the empty text when the application is not an LFrameworkApp or has no skin strings, so
// callers need no test of their own.
WideString AppString(const char16_t* id) {
  WideString text;
  if (auto* app = dynamic_cast<LFrameworkApp*>(GetControlApplication())) {
    const RCPtr<LStringTable> strings = app->GetSkinStrings();
    if (!strings.IsNull()) strings->GetString(id, text);
  }
  return text;
}

// A registry string value as text; empty for a value of another type.
WideString RegistryText(const VariantBase& value) {
  if (value.GetType() != VariantType::String || value.GetString() == nullptr) return {};
  WideString text;
  // The length is counted up to the closing null, so the pointer must be tested for null first, as
  // above.
  text.Assign(value.GetString(), int32_t(std::char_traits<char>::length(value.GetString())));
  return text;
}

// One null result covers three cases: no notification, no parameter, and a parameter of another
// type.
const LValueParam* ValueParamOf(const ConstNotificationRCPtr& notification) {
  return notification.IsNull() ? nullptr
                               : dynamic_cast<const LValueParam*>(notification->GetParameter().Get());
}

}  // namespace

// Null when there is no application or when it does not offer an engine; the cast handles both.
// Callers have to expect it.
IViewEngine* GetAppViewEngine() {
  auto* source = dynamic_cast<IViewEngineSource*>(GetControlApplication());
  return source != nullptr ? source->GetViewEngine() : nullptr;
}

ZQRESULT RegisterDeviceViewClasses(LControlFactory& factory) {
  const std::pair<const char16_t*, LControlFactory::CreateFunction> classes[] = {
      {u"ControlPanel.MainControl", &CreateControlOf<LMainControl>},
      {u"ControlPanel.View.Device", &CreateControlOf<LDeviceView>},
      {u"ControlPanel.Panel.DriverStandardProperties", &CreateControlOf<LDriverStandardPropertiesPanel>},
      {u"ControlPanel.Panel.BufferSize", &CreateControlOf<LBufferSizePanel>},
      {u"ControlPanel.Panel.SampleRate", &CreateControlOf<LSampleRatePanel>},
  };
  for (const auto& [name, create] : classes) {
    const ZQRESULT result = factory.Register(WideString(name), create);
    // Stops at the first failure. Nothing here takes back the classes registered before it.
    if (Failed(result)) return result;
  }
  return S_OK;
}

bool CanMainControlExit(const LControl* control) {
  const auto* main = dynamic_cast<const LMainControl*>(control);
  // A null control also lets the program end, because the cast then gives null.
  return main == nullptr || main->CanExit();
}

// ---- LBufferSizePanel ------------------------------------------------------------------

LBufferSizePanel::~LBufferSizePanel() {
  // The map was built with this panel as its owner, so the owner is cleared before the panel's
  // members are destroyed. There is no map when Initialize never ran or the base class failed.
  if (m_handlers) m_handlers->ClearOwner();
}

// All children are looked up before the first handler is registered. The first missing child ends
// the block, so the ones after it stay null and no handler is registered, but the model below is
// still built from what was found.
ZQRESULT LBufferSizePanel::Initialize() {
  const ZQRESULT result = LPanel::Initialize();
  if (Failed(result)) return result;
  m_handlers = std::make_unique<LControlHandlerMap<LBufferSizePanel>>(this);
  constexpr const char* kWhere = "ZQ::LBufferSizePanel::Initialize";
  try {
    const RCPtr<LComboBox> combo = Required<LComboBox>(*this, u"comboBoxBuffer", kWhere, "LBufferSizePanel");
    m_combo = combo;
    m_comboSelector = std::make_unique<ComboSelector>(combo);
    m_valueLabel = Required<LLabel>(*this, u"labelValue", kWhere, "LBufferSizePanel");
    m_comboCaption = Required<LLabel>(*this, u"labelBufferSize", kWhere, "LBufferSizePanel");
    m_sliderCaption = Required<LLabel>(*this, u"labelBufferSizePow2", kWhere, "LBufferSizePanel");
    const RCPtr<LButton> increment = Required<LButton>(*this, u"buttonInc", kWhere, "LBufferSizePanel");
    m_increment = increment;
    const RCPtr<LButton> decrement = Required<LButton>(*this, u"buttonDec", kWhere, "LBufferSizePanel");
    m_decrement = decrement;
    const RCPtr<LSlider> slider = Required<LSlider>(*this, u"slider", kWhere, "LBufferSizePanel");
    m_slider = slider;
    // The step buttons are heard through their auto-repeat notification and not through a click,
    // so auto-repeat has to be switched on for both.
    for (LButton* button : {increment.Get(), decrement.Get()}) {
      button->SetAutoRepeat(true);
      button->SetRepeating(false);
      button->SetRepeatTimes(0.3, 0.25);
    }
    m_sliderPositions = std::make_unique<SliderPositions>(slider);
    RegisterOrThrow(*m_handlers, &LBufferSizePanel::OnComboSelection, m_combo, NID_SELECTION_CHANGE, kWhere);
    RegisterOrThrow(*m_handlers, &LBufferSizePanel::OnStepButton, m_increment, NID_BUTTON_AUTOREPEAT, kWhere);
    RegisterOrThrow(*m_handlers, &LBufferSizePanel::OnStepButton, m_decrement, NID_BUTTON_AUTOREPEAT, kWhere);
    RegisterOrThrow(*m_handlers, &LBufferSizePanel::OnSliderValue, m_slider, NID_VALUE_CHANGE, kWhere);
    RegisterOrThrow(*m_handlers, &LBufferSizePanel::OnSliderCapture, m_slider, NID_VALUE_CHANGE_CAPTURE, kWhere);
  } catch (const FailedResultException&) {
    throw;
  } catch (const std::exception&) {
    // A missing child: the panel works with what it found.
  }
  // Built after the lookups because the model's constructor calls back at once: it shows one
  // presentation and sets the value text. The model keeps plain pointers to the combo selector and
  // the slider positions, which this panel owns, so these two must not be replaced while the model
  // is in use.
  m_model = std::make_unique<BufferSizeModel>(BufferSizeParts{
      m_comboSelector.get(), m_sliderPositions.get(),
      [this](bool powersOfTwo) { ShowPresentation(powersOfTwo); },
      [this](const WideString& text) {
        if (!m_valueLabel.IsNull()) m_valueLabel->SetText(text);
      }});
  return 0;
}

// Called by the model, first from its constructor. The two groups are switched in opposite
// directions, so one of them is visible at a time.
void LBufferSizePanel::ShowPresentation(bool powersOfTwo) {
  for (const ControlRCPtr& control : {m_combo, m_comboCaption}) {
    if (!control.IsNull()) control->SetVisible(powersOfTwo);
  }
  for (const ControlRCPtr& control : {m_slider, m_increment, m_decrement, m_valueLabel, m_sliderCaption}) {
    if (!control.IsNull()) control->SetVisible(!powersOfTwo);
  }
}

ZQRESULT LBufferSizePanel::OnSkinApplied() {
  LPanel::OnSkinApplied();
  // The controls have taken their visibility from the new skin, so the model puts back the
  // presentation that fits its range. The size and position are not touched.
  if (m_model) m_model->ShowPresentation();
  ShowValueEnabled();
  return 0;
}

ZQRESULT LBufferSizePanel::SetEnabled(bool enabled) {
  const ZQRESULT result = LPanel::SetEnabled(enabled);
  // Runs after the base class has taken the new state, since ShowValueEnabled asks for it through
  // IsEnabled.
  ShowValueEnabled();
  return result;
}

void LBufferSizePanel::ShowValueEnabled() {
  // The size reads faint while the panel is disabled (a label has no disabled look of its
  // own); skins with one look keep it.
  if (!m_valueLabel.IsNull() && m_valueLabel->GetLookCount() > 1) {
    // Look 0 is the normal one and look 1 the faint one, which is why at least two looks are
    // needed.
    m_valueLabel->SetLook(IsEnabled(true) ? 0 : 1);
  }
}

NHRESULT LBufferSizePanel::OnComboSelection(const NotificationDistributorRCPtr&,
                                            const ConstNotificationRCPtr&) {
  // Goes to the selector and not to the model: the selector is the ISelector whose onChosen leads
  // to ChooseListItem.
  if (m_comboSelector) m_comboSelector->OnSelectionChange();
  return 1;
}

// Serves both buttons; the sender tells the direction.
NHRESULT LBufferSizePanel::OnStepButton(const NotificationDistributorRCPtr& distributor,
                                        const ConstNotificationRCPtr&) {
  if (!m_model) return 1;
  const LRefCountedObject* from = distributor.Get();
  // The button is cast to the base class that the sender is held as, so that two pointers of the
  // same type are compared.
  if (!m_increment.IsNull() && from == static_cast<LRefCountedObject*>(m_increment.Get())) m_model->Step(+1);
  if (!m_decrement.IsNull() && from == static_cast<LRefCountedObject*>(m_decrement.Get())) m_model->Step(-1);
  return 1;
}

NHRESULT LBufferSizePanel::OnSliderValue(const NotificationDistributorRCPtr&,
                                         const ConstNotificationRCPtr& notification) {
  // A notification without an LValueParam is ignored. Otherwise the raw slider value goes to
  // SliderPositions, the IPositionSlider whose onMoved the model has taken.
  if (const LValueParam* value = ValueParamOf(notification); value != nullptr && m_sliderPositions) {
    m_sliderPositions->OnValueChange(value->mValue);
  }
  return 1;
}

NHRESULT LBufferSizePanel::OnSliderCapture(const NotificationDistributorRCPtr&,
                                           const ConstNotificationRCPtr& notification) {
  // An absent notification or a parameter that is not a bool holder gives no value, and then the
  // gesture state is left alone instead of being read as an end.
  const std::optional<bool> captured =
      notification.IsNull() ? std::nullopt : ReadCaptureParam(notification->GetParameter().Get());
  if (captured && m_sliderPositions) m_sliderPositions->OnCapture(*captured);
  return 1;
}

NHRESULT LBufferSizePanel::OnNotification(const NotificationDistributorRCPtr& distributor,
                                          const ConstNotificationRCPtr& notification) {
  // Read only when DispatchToHandlers returns true, which is why it has no start value. Otherwise
  // the base class gets the notification.
  NHRESULT result;
  if (DispatchToHandlers(m_handlers, IsCreated(), distributor, notification, result)) return result;
  return LPanel::OnNotification(distributor, notification);
}

ZQRESULT LBufferSizePanel::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                                 NotificationID id) {
  // The entry is dropped from the map first, so no handler is left for a distributor that is
  // detached. The base class then does its own part.
  if (m_handlers) m_handlers->Erase(distributor.Get(), id);
  return LPanel::OnDistributorDetached(distributor, id);
}

// ---- LSampleRatePanel ------------------------------------------------------------------

LSampleRatePanel::~LSampleRatePanel() {
  if (m_handlers) m_handlers->ClearOwner();
}

// Every child is optional here: the combo box and the buttons are tested one by one instead of
// going through Required. A skin may have either or both, and the model is given a null selector
// when there is no usable combo box.
ZQRESULT LSampleRatePanel::Initialize() {
  const ZQRESULT result = LPanel::Initialize();
  if (Failed(result)) return result;
  m_handlers = std::make_unique<LControlHandlerMap<LSampleRatePanel>>(this);
  constexpr const char* kWhere = "ZQ::LSampleRatePanel::Initialize";
  // A button's place in this table is its slot in `buttons`, and the index found for it is what
  // the model gets in ClickButton. Changing the order here therefore changes which rate a button
  // stands for.
  static constexpr const char16_t* kButtonNames[8] = {
      u"button8000",  u"button22050", u"button44100",  u"button48000",
      u"button88200", u"button96000", u"button176400", u"button192000"};
  std::array<RCPtr<LButton>, 8> buttons;
  try {
    const ControlRCPtr& rates = GetChild(WideString(u"comboBoxSampleRate"));
    if (auto* combo = rates.IsNull() ? nullptr : dynamic_cast<LComboBox*>(rates.Get())) {
      m_comboSelector = std::make_unique<ComboSelector>(RCPtr<LComboBox>(combo));
      RegisterOrThrow(*m_handlers, &LSampleRatePanel::OnComboSelection, rates, NID_SELECTION_CHANGE, kWhere);
    }
    for (uint32_t i = 0; i < 8; ++i) {
      const ControlRCPtr& child = GetChild(WideString(kButtonNames[i]));
      auto* button = child.IsNull() ? nullptr : dynamic_cast<LButton*>(child.Get());
      // The slot stays null, so the buttons after a missing one keep their index.
      if (button == nullptr) continue;
      button->SetRadio(true);
      buttons[i] = RCPtr<LButton>(button);
      RegisterOrThrow(*m_handlers, &LSampleRatePanel::OnRateButton, child, NID_LEFT_CLICK, kWhere);
    }
  } catch (const FailedResultException&) {
    throw;
  } catch (const std::exception&) {
  }
  m_buttons = std::make_unique<RateButtons>(buttons, this);
  // The model gets plain pointers to the selector and the buttons, so both have to exist before it
  // and stay as long as it does.
  m_model = std::make_unique<SampleRateModel>(m_comboSelector.get(), m_buttons.get());
  m_model->onUnsupportedRate = [this](double rate) { ShowUnsupportedRate(rate); };
  return 0;
}

// Builds the message from two string segments with the rate between them. Without an LFrameworkApp
// there is nothing to show the box, and the call does nothing.
void LSampleRatePanel::ShowUnsupportedRate(double rate) {
  auto* app = dynamic_cast<LFrameworkApp*>(GetControlApplication());
  if (app == nullptr) return;
  char number[64];
  // "%Lf" writes six decimals: 44100 becomes "44100.000000". snprintf cuts a longer number to the
  // buffer and closes it with a null, so its length can be counted below.
  std::snprintf(number, sizeof number, "%Lf", static_cast<long double>(rate));
  WideString text = GetString(u"SAMPLE_RATE_NOT_SUPPORTED_MESSAGE_SEGMENT_1") + WideString(u" ");
  WideString digits;
  digits.Assign(number, int32_t(std::char_traits<char>::length(number)));
  text = text + digits + WideString(u" ") + GetString(u"SAMPLE_RATE_NOT_SUPPORTED_MESSAGE_SEGMENT_2");
  app->ShowMessageBox(text, GetString(u"SAMPLE_RATE_NOT_SUPPORTED_TITLE"), 0x10);
}

NHRESULT LSampleRatePanel::OnComboSelection(const NotificationDistributorRCPtr&,
                                            const ConstNotificationRCPtr&) {
  if (m_comboSelector) m_comboSelector->OnSelectionChange();
  return 1;
}

NHRESULT LSampleRatePanel::OnRateButton(const NotificationDistributorRCPtr& distributor,
                                        const ConstNotificationRCPtr&) {
  // No button list and an unknown sender both end as a negative index, which must be caught before
  // the cast to unsigned.
  const int32_t index = m_buttons ? m_buttons->IndexOf(distributor.Get()) : -1;
  if (index >= 0 && m_model) m_model->ClickButton(uint32_t(index));
  return 1;
}

NHRESULT LSampleRatePanel::OnNotification(const NotificationDistributorRCPtr& distributor,
                                          const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  if (DispatchToHandlers(m_handlers, IsCreated(), distributor, notification, result)) return result;
  return LPanel::OnNotification(distributor, notification);
}

ZQRESULT LSampleRatePanel::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                                 NotificationID id) {
  if (m_handlers) m_handlers->Erase(distributor.Get(), id);
  return LPanel::OnDistributorDetached(distributor, id);
}

// ---- LDriverStandardPropertiesPanel ----------------------------------------------------

LDriverStandardPropertiesPanel::~LDriverStandardPropertiesPanel() {
  if (m_handlers) m_handlers->ClearOwner();
}

// Looks the child up again at each use and returns a counted pointer, so callers hold the control
// while they work with it.
ControlRCPtr LDriverStandardPropertiesPanel::Child(const char16_t* name) {
  return GetChild(WideString(name));
}

// Gathers the selectors and models of the child panels and hands them to the properties module
// with a set of callbacks. The lookups stop at the first missing child; what was not reached stays
// null and is passed on as null.
ZQRESULT LDriverStandardPropertiesPanel::Initialize() {
  const ZQRESULT result = LPanel::Initialize();
  if (Failed(result)) return result;
  m_handlers = std::make_unique<LControlHandlerMap<LDriverStandardPropertiesPanel>>(this);
  constexpr const char* kWhere = "ZQ::LDriverStandardPropertiesPanel::Initialize";
  constexpr const char* kOwner = "LDriverStandardPropertiesPanel";
  try {
    const RCPtr<LComboBox> clocks = Required<LComboBox>(*this, u"comboBoxClockSource", kWhere, kOwner);
    m_clockSources = std::make_unique<ComboSelector>(clocks);
    m_bufferSize = Required<LBufferSizePanel>(*this, u"panelBufferSize", kWhere, kOwner);
    m_sampleRate = Required<LSampleRatePanel>(*this, u"panelSampleRate", kWhere, kOwner);
    for (const char16_t* label : {u"labelBufferInfo", u"labelClockExternalAbsent", u"labelClockRateMismatch",
                                  u"labelInputLatencyLabel", u"labelInputLatency",
                                  u"labelOutputLatencyLabel", u"labelOutputLatency",
                                  u"labelRoundTripLatencyLabel", u"labelRoundTripLatency"}) {
      // The result is not kept: this only makes sure that the label is there. A missing one also
      // skips the registration below, so the clock selection would then not be heard.
      Required<LLabel>(*this, label, kWhere, kOwner);
    }
    RegisterOrThrow(*m_handlers, &LDriverStandardPropertiesPanel::OnClockSelection, ControlRCPtr(clocks.Get()),
                    NID_SELECTION_CHANGE, kWhere);
  } catch (const FailedResultException&) {
    throw;
  } catch (const std::exception&) {
  }
  StandardPropertiesParts parts;
  parts.bufferSize = m_bufferSize.IsNull() ? nullptr : m_bufferSize->GetModel();
  parts.sampleRate = m_sampleRate.IsNull() ? nullptr : m_sampleRate->GetModel();
  parts.clockSources = m_clockSources.get();
  parts.getString = [this](const char16_t* id) {
    // The panel's own string goes first; the skin's application strings fill in when it is empty.
    const WideString own = GetString(id);
    return own.IsEmpty() ? AppString(id) : own;
  };
  parts.setSampleRateEnabled = [this](bool enabled) {
    if (!m_sampleRate.IsNull()) m_sampleRate->SetEnabled(enabled);
  };
  parts.setBufferSizeEnabled = [this](bool enabled) {
    if (!m_bufferSize.IsNull()) m_bufferSize->SetEnabled(enabled);
  };
  parts.showClockExternalAbsent = [this](bool shown) {
    if (const ControlRCPtr label = Child(u"labelClockExternalAbsent"); !label.IsNull()) label->SetVisible(shown);
  };
  parts.showClockRateMismatch = [this](bool shown) {
    if (const ControlRCPtr label = Child(u"labelClockRateMismatch"); !label.IsNull()) label->SetVisible(shown);
  };
  parts.setLatencies = [this](const WideString& input, const WideString& output, const WideString& sum) {
    // The pairs point to the callback's arguments, which live until it returns, so no text is
    // copied for the table.
    const std::pair<const char16_t*, const WideString*> texts[] = {
        {u"labelInputLatency", &input}, {u"labelOutputLatency", &output}, {u"labelRoundTripLatency", &sum}};
    for (const auto& [name, text] : texts) {
      if (const ControlRCPtr label = Child(name); !label.IsNull()) label->SetText(*text);
    }
  };
  // Every rate the device reports is announced from the panel, whether anyone listens or not.
  parts.sampleRateChanged = [this](double rate) {
    DistributeOwnNotification(NID_SAMPLE_RATE_CHANGED, ConstRCPtr<LRefCountedObject>(new LHolder<double>(rate)));
  };
  // `parts` is moved into the module, so all callbacks have to be set before this line. They
  // capture this panel and the plain pointers taken from its children.
  m_module = StandardPropertiesModule::Create(GetAppViewEngine(), std::move(parts));
  HideLatencies();
  return 0;
}

void LDriverStandardPropertiesPanel::HideLatencies() {
  // The latencies are kept current but not shown.
  for (const char16_t* label : {u"labelInputLatencyLabel", u"labelInputLatency", u"labelOutputLatencyLabel",
                                u"labelOutputLatency", u"labelRoundTripLatencyLabel", u"labelRoundTripLatency"}) {
    // Called after Initialize and after each new skin, because a skin can bring the labels back as
    // visible. The setLatencies callback changes only their texts.
    if (const ControlRCPtr control = Child(label); !control.IsNull()) control->SetVisible(false);
  }
}

ZQRESULT LDriverStandardPropertiesPanel::OnSkinApplied() {
  LPanel::OnSkinApplied();
  // The new skin's controls come enabled and shown as the skin has them.
  if (!m_module.IsNull()) m_module->ShowAttachedState();
  HideLatencies();
  if (IViewEngine* engine = GetAppViewEngine(); engine != nullptr && !m_module.IsNull()) {
    VariantFast state;
    const int32_t id = engine->GetFirstParamID() + 2 + StandardPropertiesModule::kClockState;
    // The clock state is read again from the engine, as the labels that show it have just been
    // reset. When the read fails or the value is not an integer, they stay as they are.
    if (engine->GetParamValue(ParamDescriptorT<VariantFast>{id, {}}, state) >= 0) {
      if (const std::optional<int32_t> value = ReadInt32(state)) m_module->ShowClockState(*value);
    }
  }
  if (const ControlRCPtr info = Child(u"labelBufferInfo"); !info.IsNull()) info->SetVisible(true);
  return 0;
}

NHRESULT LDriverStandardPropertiesPanel::OnClockSelection(const NotificationDistributorRCPtr&,
                                                          const ConstNotificationRCPtr&) {
  // The selector is null when the combo box was not found.
  if (m_clockSources) m_clockSources->OnSelectionChange();
  return 1;
}

NHRESULT LDriverStandardPropertiesPanel::OnNotification(const NotificationDistributorRCPtr& distributor,
                                                        const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  if (DispatchToHandlers(m_handlers, IsCreated(), distributor, notification, result)) return result;
  return LPanel::OnNotification(distributor, notification);
}

ZQRESULT LDriverStandardPropertiesPanel::OnDistributorDetached(
    const NotificationDistributorRCPtr& distributor, NotificationID id) {
  if (m_handlers) m_handlers->Erase(distributor.Get(), id);
  return LPanel::OnDistributorDetached(distributor, id);
}

// ---- LDeviceView -----------------------------------------------------------------------

LDeviceView::~LDeviceView() {
  if (m_handlers) m_handlers->ClearOwner();
}

// Finds the controls, then builds the chain from the device to the display: the ViewDevice reports
// streaming to the status model, and the status model writes to the controls and tells the
// properties module whether a device is attached. The chain is built even when a child is missing,
// so each callback tests its control.
ZQRESULT LDeviceView::Initialize() {
  const ZQRESULT result = LScrollView::Initialize();
  if (Failed(result)) return result;
  m_handlers = std::make_unique<LControlHandlerMap<LDeviceView>>(this);
  constexpr const char* kWhere = "ZQ::LDeviceView::Initialize";
  constexpr const char* kOwner = "LDeviceView";
  try {
    m_properties = Required<LDriverStandardPropertiesPanel>(*this, u"panelDriverStandardProperties", kWhere, kOwner);
    Required<LLabel>(*this, u"labelProductName", kWhere, kOwner);
    m_streaming = GetChild(WideString(u"labelStreamingStatus"));
    // A skin may show the status with a label or with a button, so the second name is tried before
    // the control counts as missing. The attached state below works the same way.
    if (m_streaming.IsNull()) m_streaming = GetChild(WideString(u"buttonStreamingStatus"));
    if (m_streaming.IsNull()) ThrowNullPointer(Here(kWhere), "LDeviceView couldn't find StreamingStatus control");
    // The control only displays a state, so it is disabled and takes no input even where the skin
    // uses a button.
    m_streaming->SetEnabled(false);
    m_attached = GetChild(WideString(u"labelAttachedState"));
    if (m_attached.IsNull()) m_attached = GetChild(WideString(u"buttonHardwareAttachedState"));
    if (m_attached.IsNull()) {
      ThrowNullPointer(Here(kWhere), "LDeviceView couldn't find HardwareAttachedState control");
    }
    m_attached->SetEnabled(false);
    m_version = Required<LLabel>(*this, u"labelVersionNumber", kWhere, kOwner);
    m_support = Required<LButton>(*this, u"buttonSupport", kWhere, "LSupportPanel");
    RegisterOrThrow(*m_handlers, &LDeviceView::OnSupportClick, m_support, NID_LEFT_CLICK, kWhere);
    m_support->SetCursor(GetAppCursor(WideString(u"UI_CURSOR_HAND")));
    std::vector<ControlRCPtr> captions;
    // The caption has to be found exactly once: two controls of that name are refused like none,
    // since it would be unclear which one to write to.
    if (FindDescendants(WideString(u"labelSampleRate"), captions) != 1 || captions.size() != 1) {
      ThrowNullPointer(Here(kWhere), "LDeviceView couldn't find labelSampleRate");
    }
    m_sampleRateCaption = captions.front();
  } catch (const FailedResultException&) {
    throw;
  } catch (const std::exception&) {
  }
  // The device gets the properties module, or a null pointer when the properties panel was not
  // found.
  m_device = ViewDevice::Create(m_properties.IsNull() ? RCPtr<IDriverStandardProperties>()
                                                      : RCPtr<IDriverStandardProperties>(m_properties->GetModule().Get()));
  // The callbacks are matched to the fields of DeviceStatusParts by order alone. The ones for the
  // attached and the streaming state have the same type, so swapping them would still compile and
  // show each state on the wrong control.
  m_status = std::make_unique<DeviceStatusModel>(DeviceStatusParts{
      AppString,
      [this](const WideString& text, double value) {
        if (m_attached.IsNull()) return;
        m_attached->SetText(text);
        m_attached->SetValue(value);
      },
      [this](const WideString& text, double value) {
        if (m_streaming.IsNull()) return;
        m_streaming->SetText(text);
        m_streaming->SetValue(value);
      },
      [this](const WideString& text) {
        if (!m_sampleRateCaption.IsNull()) m_sampleRateCaption->SetText(text);
      },
      [this](bool attached) {
        if (!m_properties.IsNull() && !m_properties->GetModule().IsNull()) {
          m_properties->GetModule()->SetDeviceAttached(attached);
        }
      }});
  // Set after m_status exists, because the callback uses it without a test.
  m_device->onStreaming = [this](bool streaming) { m_status->SetStreaming(streaming); };
  m_check = std::make_unique<DeviceCheck>(GetAppViewEngine());
  // Asks for the idle calls on which OnIdle runs the device check and the service test, both of
  // which are ready by now.
  RequestIdle();
  // The result of the version lookup becomes the result of Initialize, so it comes last, when
  // everything else is in place.
  return ShowInstalledVersion();
}

ZQRESULT LDeviceView::ShowInstalledVersion() {
  // The installer records the package's product code with the driver (32-bit view) and the
  // version in the system's list of installed programs under that code. This is a 64-bit
  // program, so the list is read in its own (64-bit) view.
  const LRegistryKey driver(LRegistryKey::kLocalMachine,
                            WideString(u"Software\\Halvern\\Audio\\Drivers\\{c0a31541-e0d5-422e-8f10-3d81b522eab1}"),
                            false);
  VariantBase code;
  const ZQRESULT result = driver.GetValue(WideString(u"ProductCode"), code);
  // A product code that cannot be read is passed to the caller, as there is no entry to look up
  // without it. A missing version further down is not a failure: the label keeps its text.
  if (Failed(result)) return result;
  // The last argument picks the registry view: true here for the 64-bit one, false above for the
  // 32-bit one.
  const LRegistryKey entry(LRegistryKey::kLocalMachine,
                           WideString(u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") +
                               RegistryText(code),
                           true);
  VariantBase version;
  if (entry.GetValue(WideString(u"DisplayVersion"), version) == S_OK && !m_version.IsNull()) {
    m_version->SetText(RegistryText(version));
  }
  return 0;
}

void LDeviceView::SetAttachedState(bool attached) {
  // Before Initialize has built the status model, a state given here is dropped and not
  // remembered.
  if (m_status) m_status->SetAttachedState(attached);
}

void LDeviceView::OnIdle() {
  LControlApplication* app = GetControlApplication();
  // The check measures its intervals on the application clock, so without an application it is
  // left out.
  if (m_check && app != nullptr) m_check->OnIdle(app->GetElapsedSeconds());
  // Without device I/O the program reaches no driver at all: the device is not attached.
  const win32::IDeviceIoTransport* io = win32::ProcessServices().DeviceIo();
  // A null transport counts as a running service. Otherwise the display would say that the service
  // is not running, where the attached state alone should decide the text. The model ignores a
  // repeated value, so asking on each idle call changes nothing on the screen.
  if (m_status) m_status->SetServiceRunning(io == nullptr || io->DriverServiceRunning());
}

NHRESULT LDeviceView::OnSupportClick(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&) {
  // The support address is a string of the skin: only a web address is opened.
  const WideString address = AppString(u"URL_SUPPORT");
  const std::u16string text(address.GetString(), size_t(address.GetLength()));
  if (text.rfind(u"https://", 0) == 0 || text.rfind(u"http://", 0) == 0) OpenDocument(address);
  return 1;
}

NHRESULT LDeviceView::OnNotification(const NotificationDistributorRCPtr& distributor,
                                     const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  if (DispatchToHandlers(m_handlers, IsCreated(), distributor, notification, result)) return result;
  return LScrollView::OnNotification(distributor, notification);
}

ZQRESULT LDeviceView::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                            NotificationID id) {
  if (m_handlers) m_handlers->Erase(distributor.Get(), id);
  return LScrollView::OnDistributorDetached(distributor, id);
}

// ---- LMainControl ----------------------------------------------------------------------

LMainControl::~LMainControl() {
  if (m_handlers) m_handlers->ClearOwner();
}

// Links the view root with the device view. The root is created before the lookup, so it exists
// without a device view too and is then given a null device. A failed base class skips all of this
// but not the last step.
ZQRESULT LMainControl::Initialize() {
  ZQRESULT result = LControl::Initialize();
  IViewEngine* engine = GetAppViewEngine();
  if (!Failed(result)) {
    m_handlers = std::make_unique<LControlHandlerMap<LMainControl>>(this);
    constexpr const char* kWhere = "ZQ::LMainControl::Initialize";
    m_root = ViewRoot::Create(engine);
    try {
      m_deviceView = Required<LDeviceView>(*this, u"viewDevice", kWhere, "LMainControl");
      const RCPtr<LNotificationCenter> center = GetAppNotificationCenter();
      // Without the notification center no module state would reach the root, so this is thrown as
      // a failed result and leaves Initialize, unlike a missing view, which is tolerated.
      if (center.IsNull()) throw FailedResultException(kWhere);
      if (Failed(m_handlers->RegisterForNotification(&LMainControl::OnParamModuleStateChange,
                                                     NotificationDistributorRCPtr(center.Get()),
                                                     NID_PARAM_MODULE_STATE_CHANGE, 0))) {
        throw FailedResultException(kWhere);
      }
    } catch (const FailedResultException&) {
      throw;
    } catch (const std::exception&) {
    }
    m_root->SetDevice(m_deviceView.IsNull() ? RCPtr<IDevice>()
                                            : RCPtr<IDevice>(m_deviceView->GetDeviceModule().Get()));
    // Both callbacks capture this control. The device view may be null here, and the attached
    // state is then dropped.
    m_root->onAttachedState = [this](bool attached) {
      if (!m_deviceView.IsNull()) m_deviceView->SetAttachedState(attached);
    };
    m_root->onFatalError = [this] { ShowFatalErrorAndExit(); };
  }
  // The search is enabled last, when the root has its device and its callbacks. This also happens
  // when the base class failed, and the failure is still returned.
  if (engine != nullptr) engine->SetDeviceSearchEnabled(true);
  return result;
}

// Shows the message first and asks for the exit afterwards. The two parts are independent: without
// an LFrameworkApp the box is left out, but the exit is still requested.
void LMainControl::ShowFatalErrorAndExit() {
  if (auto* app = dynamic_cast<LFrameworkApp*>(GetControlApplication())) {
    app->ShowMessageBox(GetString(u"HARDWARE_CONFIG_ERROR_MESSAGE"),
                        GetString(u"HARDWARE_CONFIG_ERROR_TITLE"), 0x10);
  }
  if (const RCPtr<LNotificationCenter> center = GetAppNotificationCenter(); !center.IsNull()) {
    // The exit is asked for by a notification through the application's center and not carried out
    // here.
    center->PostNotification(LNotification::Create(NID_APP_EXIT_REQ));
  }
}

NHRESULT LMainControl::OnParamModuleStateChange(const NotificationDistributorRCPtr&,
                                                const ConstNotificationRCPtr& notification) {
  if (!notification.IsNull() && !m_root.IsNull()) {
    // The parameter is passed on unread: the root interprets it and answers through the callbacks
    // set in Initialize.
    m_root->HandleNotificationParameter(notification->GetParameter().Get());
  }
  return 1;
}

NHRESULT LMainControl::OnNotification(const NotificationDistributorRCPtr& distributor,
                                      const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  // The handler for module states is reached through this dispatch; what it does not take goes to
  // the base class.
  if (DispatchToHandlers(m_handlers, IsCreated(), distributor, notification, result)) return result;
  return LControl::OnNotification(distributor, notification);
}

ZQRESULT LMainControl::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                             NotificationID id) {
  // Here the distributor can be the notification center itself, since the handler is registered
  // with it and not with a child.
  if (m_handlers) m_handlers->Erase(distributor.Get(), id);
  return LControl::OnDistributorDetached(distributor, id);
}

}  // namespace ZQ
