// The settings window's content. Every control writes its setting through the bridge as soon
// as it is used, and everything shown is bound to the bridge, so a change made elsewhere (a
// reset, another window) is drawn at once.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Pane {
    id: root

    required property QtObject bridge
    required property string monospaceFamily

    readonly property color accentColor: palette.highlight
    readonly property int contentPadding: 16
    readonly property var gapPresets: [200, 350, 450, 600, 900]
    readonly property var sampleRates: [
        { quality: qsTr("Hi-Res Lossless"), format: qsTr("96 kHz / 24-bit") },
        { quality: qsTr("Lossless"), format: qsTr("48 kHz / 16-bit") },
        { quality: qsTr("Lossy (AAC)"), format: qsTr("48 kHz / 16-bit") }
    ]

    padding: 0

    // Text styles. The secondary colour is the palette's dimmed text colour.
    component Headline: Label {
        font.pixelSize: 13
        font.bold: true
    }
    component Subheadline: Label {
        font.pixelSize: 12
    }
    component Caption: Label {
        font.pixelSize: 10
    }
    component SecondaryCaption: Caption {
        color: palette.placeholderText
    }
    component Section: ColumnLayout {
        Layout.fillWidth: true
        spacing: 12
    }
    component Divider: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: palette.mid
    }

    // A switch at the end of a row, labelled by a title over a line of detail; a tap on the
    // label toggles it too.
    component SettingToggle: RowLayout {
        id: toggleRow

        required property string title
        required property string detail
        property bool checked
        property alias switchName: toggleSwitch.objectName

        signal toggled(bool checked)

        Layout.fillWidth: true
        spacing: 12

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4

            Subheadline {
                Layout.fillWidth: true
                text: toggleRow.title
                wrapMode: Text.WordWrap
            }
            SecondaryCaption {
                Layout.fillWidth: true
                text: toggleRow.detail
                wrapMode: Text.WordWrap
            }
            TapHandler {
                onTapped: toggleRow.toggled(!toggleRow.checked)
            }
        }
        Switch {
            id: toggleSwitch

            checked: toggleRow.checked
            Accessible.name: toggleRow.title
            onToggled: toggleRow.toggled(checked)
        }
    }

    // A small sound wave drawn as bars of different heights.
    component Waveform: Row {
        id: waveform

        property color color

        spacing: 2

        Repeater {
            model: [5, 10, 15, 8, 12, 6]

            Rectangle {
                required property int modelData

                anchors.verticalCenter: parent.verticalCenter
                width: 2
                height: modelData
                radius: 1
                color: waveform.color
            }
        }
    }

    Flickable {
        id: scrollArea

        objectName: "scrollArea"
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: content.implicitHeight + 2 * root.contentPadding
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.StopAtBounds

        ScrollBar.vertical: ScrollBar {
            id: verticalBar

            objectName: "verticalScrollBar"
            policy: ScrollBar.AlwaysOn
        }

        ColumnLayout {
            id: content

            x: root.contentPadding
            y: root.contentPadding
            width: scrollArea.width - 2 * root.contentPadding - verticalBar.width
            spacing: 20

            Section {
                objectName: "sampleRateSection"

                Headline {
                    text: qsTr("Sample Rate")
                }
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: autoDetection.implicitHeight + 2 * 12
                    radius: 8
                    color: Qt.rgba(root.accentColor.r, root.accentColor.g, root.accentColor.b, 0.1)

                    ColumnLayout {
                        id: autoDetection

                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.top: parent.top
                        anchors.margins: 12
                        spacing: 8

                        RowLayout {
                            spacing: 8

                            Waveform {
                                Layout.alignment: Qt.AlignVCenter
                                color: root.accentColor
                            }
                            Subheadline {
                                Layout.alignment: Qt.AlignVCenter
                                text: qsTr("Auto-Detection Enabled")
                                font.weight: Font.Medium
                            }
                        }
                        SecondaryCaption {
                            Layout.fillWidth: true
                            text: qsTr("Sample rate is automatically selected based on track quality:")
                            wrapMode: Text.WordWrap
                        }
                        ColumnLayout {
                            objectName: "sampleRateRows"
                            Layout.fillWidth: true
                            Layout.leftMargin: 8
                            spacing: 4

                            Repeater {
                                model: root.sampleRates

                                RowLayout {
                                    id: rateRow

                                    required property var modelData

                                    objectName: "sampleRateRow"
                                    Layout.fillWidth: true
                                    spacing: 6

                                    SecondaryCaption {
                                        text: "•"
                                    }
                                    Caption {
                                        objectName: "qualityLabel"
                                        text: rateRow.modelData.quality
                                    }
                                    Item {
                                        Layout.fillWidth: true
                                    }
                                    SecondaryCaption {
                                        objectName: "formatLabel"
                                        text: rateRow.modelData.format
                                        font.family: root.monospaceFamily
                                    }
                                }
                            }
                        }
                    }
                }
            }

            Divider {}

            Section {
                objectName: "consistentSection"

                Headline {
                    text: qsTr("Consistent Transitions")
                }
                SettingToggle {
                    title: qsTr("Enable Consistent Transitions")
                    detail: qsTr("Apply the same transition sequence to all tracks")
                    switchName: "consistentSwitch"
                    checked: root.bridge.consistentGapEnabled
                    onToggled: checked => root.bridge.consistentGapEnabled = checked
                }
            }

            Divider {}

            Section {
                objectName: "gapSection"

                RowLayout {
                    Layout.fillWidth: true

                    Headline {
                        Layout.alignment: Qt.AlignVCenter
                        text: qsTr("Gap Duration")
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                    Subheadline {
                        objectName: "gapValueLabel"
                        Layout.alignment: Qt.AlignVCenter
                        text: qsTr("%1 ms").arg(root.bridge.gapDurationMs)
                        font.family: root.monospaceFamily
                        color: palette.placeholderText
                    }
                }
                ColumnLayout {
                    objectName: "gapControls"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 8
                    opacity: root.bridge.consistentGapEnabled ? 1.0 : 0.5

                    // Shows the stored gap, drawn at an end when it lies outside the range,
                    // and writes only what the user moves it to, at every step of a drag.
                    Slider {
                        id: gapSlider

                        objectName: "gapSlider"
                        Layout.fillWidth: true
                        from: 200
                        to: 900
                        stepSize: 50
                        snapMode: Slider.SnapAlways
                        enabled: root.bridge.consistentGapEnabled
                        value: root.bridge.gapDurationMs
                        onMoved: root.bridge.gapDurationMs = Math.trunc(value)
                    }
                    RowLayout {
                        Layout.fillWidth: true

                        SecondaryCaption {
                            text: qsTr("%1 ms").arg(gapSlider.from)
                        }
                        Item {
                            Layout.fillWidth: true
                        }
                        SecondaryCaption {
                            text: qsTr("%1 ms").arg(gapSlider.to)
                        }
                    }
                }
                SecondaryCaption {
                    Layout.fillWidth: true
                    text: qsTr("The fixed delay applied between sample rate change and playback start. Higher values are safer but add more silence between tracks.")
                    wrapMode: Text.WordWrap
                }
                RowLayout {
                    objectName: "presetRow"
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 8

                    Repeater {
                        model: root.gapPresets

                        Button {
                            id: preset

                            required property int modelData

                            objectName: "preset" + modelData
                            text: String(modelData)
                            enabled: root.bridge.consistentGapEnabled
                            checked: root.bridge.gapDurationMs === modelData
                            font.pixelSize: 10
                            leftPadding: 10
                            rightPadding: 10
                            topPadding: 6
                            bottomPadding: 6
                            leftInset: 0
                            rightInset: 0
                            topInset: 0
                            bottomInset: 0
                            scale: pressed ? 0.95 : 1.0
                            opacity: enabled ? 1.0 : 0.5
                            onClicked: root.bridge.gapDurationMs = modelData

                            contentItem: Text {
                                text: preset.text
                                font: preset.font
                                color: preset.checked ? "white" : preset.palette.windowText
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                            }
                            background: Rectangle {
                                radius: 6
                                color: preset.checked
                                       ? root.accentColor
                                       : Qt.rgba(preset.palette.placeholderText.r,
                                                 preset.palette.placeholderText.g,
                                                 preset.palette.placeholderText.b, 0.1)
                            }
                        }
                    }
                }
            }

            Divider {}

            Section {
                objectName: "debugSection"

                Headline {
                    text: qsTr("Debug")
                }
                SettingToggle {
                    title: qsTr("Show Debug Log")
                    detail: qsTr("Display transition logs for troubleshooting")
                    switchName: "debugSwitch"
                    checked: root.bridge.showDebugLog
                    onToggled: checked => root.bridge.showDebugLog = checked
                }
                RowLayout {
                    Layout.fillWidth: true

                    Button {
                        objectName: "resetButton"
                        text: qsTr("Reset to Defaults")
                        onClicked: root.bridge.resetToDefaults()
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                }
            }
        }
    }
}
