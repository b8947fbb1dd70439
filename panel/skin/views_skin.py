"""The device views' part of the control panel's skin: the main window's tree of
"ControlPanel." views (main control, device view, driver standard properties, buffer-size and
sample-rate panels), the control skin of the buffer-size slider (the combo boxes take the
class's default look), and the texts the views take from the application's string table.

make_skin.py calls it with itself (`ms`) for the shared helpers: layouts, string tables and the
sub-control records of its tree format.
"""

# (name, class, skin suffix, x, y, w, h, font size (0: inherit), bold, strings[, children])
COMBO = ""  # the application skin's default combo box
COMBO_H = 22
SLIDER = ".ViewsSlider"
PLAIN = ".Plain"
CARD = ".Card"

APP_STRINGS = dict(
    ATTACHED_STATE_ATTACHED=("Hardware Connected", "Hardware verbunden"),
    ATTACHED_STATE_NOT_ATTACHED=("Hardware Not Connected", "Hardware nicht verbunden"),
    DRIVER_SERVICE_NOT_RUNNING=("Driver Service Not Running", "Treiberdienst läuft nicht"),
    STREAMING_STATUS_STREAMING=("Streaming", "Audio läuft"),
    STREAMING_STATUS_NOT_STREAMING=("Not Streaming", "Kein Audio"),
    SAMPLE_RATE_LABEL_STREAMING=("Sample rate", "Abtastrate"),
    SAMPLE_RATE_LABEL_NOT_STREAMING=("Sample rate", "Abtastrate"),
    CLOCK_SOURCE_INTERNAL=("Internal", "Intern"),
    CLOCK_SOURCE_SPDIF=("S/PDIF Coax", "S/PDIF koaxial"),
    CLOCK_SOURCE_WORDCLOCK=("Word Clock", "Word Clock"),
    CLOCK_SOURCE_ADAT=("ADAT", "ADAT"),
    CLOCK_SOURCE_AES=("AES", "AES"),
    URL_SUPPORT=("https://www.halvern.example/support", "https://www.halvern.example/support"),
)

MAIN_STRINGS = dict(
    LABEL=("ZAVRO GO + Control Panel", "ZAVRO GO + Systemsteuerung"),
    HARDWARE_CONFIG_ERROR_TITLE=("Error", "Fehler"),
    HARDWARE_CONFIG_ERROR_MESSAGE=(
        "This control panel must exit because the Driver Interface process was not found. "
        "If this error persists, you may need to reinstall the driver package.",
        "Die Systemsteuerung muss beendet werden, weil der Treiberschnittstellen-Prozess nicht "
        "gefunden wurde. Besteht der Fehler weiter, installieren Sie das Treiberpaket neu."),
)

RATE_STRINGS = dict(
    SAMPLE_RATE_NOT_SUPPORTED_TITLE=("ZAVRO GO + Control Panel Error",
                                     "ZAVRO GO + Systemsteuerung: Fehler"),
    SAMPLE_RATE_NOT_SUPPORTED_MESSAGE_SEGMENT_1=("The Sample Rate", "Die Abtastrate"),
    SAMPLE_RATE_NOT_SUPPORTED_MESSAGE_SEGMENT_2=(
        "is not supported by this control panel, but the driver reports that it is available.  "
        "Please download and install the latest driver package for your device.",
        "wird von dieser Systemsteuerung nicht unterstützt, der Treiber meldet sie aber als "
        "verfügbar.  Bitte laden Sie das neueste Treiberpaket für Ihr Gerät herunter."),
)


def label(name, suffix, x, y, w, h, en, de=None, size=9.5, bold=False):
    return (name, "Framework.Label", suffix, x, y, w, h, size, bold,
            {"LABEL": (en, de if de is not None else en)})


def button(name, x, y, w, h, en, de=None):
    return (name, "Framework.Button", "", x, y, w, h, 9, False,
            {"LABEL": (en, de if de is not None else en)})


def sample_rate_panel():
    return ("panelSampleRate", "ControlPanel.Panel.SampleRate", PLAIN, 16, 40, 264, 72, 0, False,
            RATE_STRINGS, [
                label("labelSampleRate", ".Dim", 0, 0, 120, 22, "Sample rate", "Abtastrate"),
                ("comboBoxSampleRate", "Framework.ComboBox", COMBO, 134, 0, 130, COMBO_H, 0, False,
                 {}),
            ])


def buffer_size_panel():
    return ("panelBufferSize", "ControlPanel.Panel.BufferSize", PLAIN, 312, 40, 280, 132, 0, False,
            {}, [
                label("labelBufferSize", ".Dim", 0, 0, 120, 22, "Buffer size", "Puffergröße"),
                ("comboBoxBuffer", "Framework.ComboBox", COMBO, 134, 0, 146, COMBO_H, 0, False, {}),
                label("labelBufferSizePow2", ".Dim", 0, 0, 120, 22, "Buffer size", "Puffergröße"),
                ("slider", "Framework.Slider", SLIDER, 0, 34, 280, 20, 0, False, {}),
                button("buttonDec", 0, 64, 32, 24, "\u2212"),
                label("labelValue", ".ControlValue", 40, 66, 200, 22, "256"),
                button("buttonInc", 248, 64, 32, 24, "+"),
            ])


def standard_properties_panel():
    return ("panelDriverStandardProperties", "ControlPanel.Panel.DriverStandardProperties", CARD,
            16, 78, 608, 190, 0, False, {}, [
                label("captionAudio", ".Caption", 16, 12, 200, 20, "AUDIO", "AUDIO", 9, True),
                sample_rate_panel(),
                label("labelClockSourceCaption", ".Dim", 16, 88, 120, 22, "Clock source", "Taktquelle"),
                ("comboBoxClockSource", "Framework.ComboBox", COMBO, 150, 88, 130, COMBO_H, 0, False,
                 {}),
                label("labelClockExternalAbsent", ".Caption", 16, 136, 264, 20,
                      "External clock absent", "Externer Takt fehlt"),
                label("labelClockRateMismatch", ".Caption", 16, 158, 264, 20,
                      "Clock rate mismatch", "Taktrate passt nicht"),
                buffer_size_panel(),
                label("labelBufferInfo", ".Dim", 312, 160, 280, 20,
                      "Samples per buffer, per channel", "Samples je Puffer und Kanal", 8),
                label("labelInputLatencyLabel", ".Dim", 16, 180, 90, 20, "Input", "Eingang"),
                label("labelInputLatency", ".Value", 106, 180, 60, 20, "0"),
                label("labelOutputLatencyLabel", ".Dim", 176, 180, 90, 20, "Output", "Ausgang"),
                label("labelOutputLatency", ".Value", 266, 180, 60, 20, "0"),
                label("labelRoundTripLatencyLabel", ".Dim", 336, 180, 90, 20, "Round trip", "Hin und zurück"),
                label("labelRoundTripLatency", ".Value", 426, 180, 60, 20, "0"),
            ])


def device_view(win_w, win_h):
    return ("viewDevice", "ControlPanel.View.Device", PLAIN, 0, 0, win_w, win_h, 0, False, {}, [
        ("logo", "Framework.Label", ".Logo", 16, 12, 44, 44, 0, False, {}),
        label("labelProductName", ".Title", 72, 8, 340, 34, "ZAVRO GO +", size=17, bold=True),
        label("labelSubtitle", ".Dim", 72, 40, 340, 22, "Control Panel", "Systemsteuerung"),
        label("labelAttachedState", ".Value", 384, 14, 240, 20, "Hardware Not Connected",
              "Hardware nicht verbunden", 9.5, True),
        label("labelStreamingStatus", ".DimRight", 384, 38, 240, 20, "Not Streaming", "Kein Audio"),
        standard_properties_panel(),
        # the footer band (the window's last 32 pixels): its texts and button on its middle
        label("labelVersionCaption", ".Dim", 16, win_h - 25, 60, 20, "Version", "Version", 8),
        label("labelVersionNumber", ".Dim", 70, win_h - 25, 200, 20, "1.0.0", "1.0.0", 8),
        status_bar(win_w, win_h),
        button("buttonSupport", win_w - 116, win_h - 28, 100, 24, "Support", "Hilfe"),
    ])


def status_bar(win_w, win_h):
    """The application's main status bar: the footer band between the version and the support
    button; its label's text is the default one (what the application shows again after a
    status text)."""
    x, w = 280, win_w - 116 - 12 - 280
    return ("statusBar", "Framework.StatusBar", PLAIN, x, win_h - 28, w, 24, 0, False, {}, [
        label("label1", ".DimRight", 0, 3, w, 20, "Ready", "Bereit", 8),
    ])


def main_entry(ms):
    """The main control's tree in make_skin's tuple format."""
    ms.CONTAINER_LOOKS.setdefault(PLAIN, "Transparent")
    return ("mainControl", "ControlPanel.MainControl", ".Window", 0, 0, ms.WIN_W, ms.WIN_H, 0,
            False, MAIN_STRINGS, [device_view(ms.WIN_W, ms.WIN_H)])


def control_skins(ms, skin, suffix):
    """The widgets' control skins of one application skin."""
    s = 2 if suffix else 1
    rule_layout, free_axis, place, extent = ms.rule_layout, ms.free_axis, ms.place, ms.extent
    marker = lambda anchor: {
        "name": "thumbStart" if anchor == 0.0 else "thumbEnd", "class": "Framework.Button",
        "skin": skin + ".Thumb",
        "layout": rule_layout(free_axis(place(anchor, anchor), extent("self", 0, 12 * s)),
                              free_axis(place(), extent("self", 0, 20 * s)), visible=False)}
    # the track's looks: normal, focused, disabled
    slider = {"class": "Framework.Slider", "skin": skin + SLIDER,
              "lookList": ["Track" + suffix, "Track" + suffix, "TrackOff" + suffix],
              "subControls": [marker(0.0), marker(1.0)]}
    return [slider]
