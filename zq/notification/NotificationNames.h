// NotificationNames.h: the names of every notification the system sends or posts, as one
// list of wide texts.
//
// A name is only text: LNotification::GetNotificationID interns it into the identifier that
// distributors, queues and handler maps compare by address. Senders pass these constants to
// LNotification::Create (which interns on the way); receivers intern once and keep the
// identifier. Names compare case-sensitively, letter for letter, so the list below is the
// spelling every peer uses, NID_VISIBLITY_CONDITION_CHANGE included.
#pragma once

#include <cstddef>

namespace ZQ {

// X(name) once for every name, in code-unit order.
#define ZQ_NOTIFICATION_NAMES(X)                       \
  X(NID_APP_EDITS_EXPORTED)                            \
  X(NID_APP_EXIT_REQ)                                  \
  X(NID_BUFFER_SIZE_CHANGE)                            \
  X(NID_BUTTON_AUTOREPEAT)                             \
  X(NID_CAPTURE_CONDITION_CHANGE)                      \
  X(NID_CLEAR_FIFO_PANEL_REQ)                          \
  X(NID_CLEAR_SELECTION_FIFO_PANEL_REQ)                \
  X(NID_CLIENT_EXTENT_CHANGE)                          \
  X(NID_CLIPLIGHT_UNLATCHED)                           \
  X(NID_CONDITION_CHANGE)                              \
  X(NID_CONTAINS_FOCUS_CONDITION_CHANGE)               \
  X(NID_CONTROL_EDIT_DLG_DESCRIPTOR_UPDATED)           \
  X(NID_CONTROL_EDIT_DLG_UPDATE_AND_RESKIN_REQ)        \
  X(NID_CONTROL_EDIT_DLG_UPDATE_RESKIN_AND_RELOAD_REQ) \
  X(NID_COPY_FROM_LOOK_REQ)                            \
  X(NID_COPY_SELECTION_FIFO_PANEL_REQ)                 \
  X(NID_COPY_TEXT_DESCRIPTOR_REQ)                      \
  X(NID_COPY_TO_LOOK_REQ)                              \
  X(NID_DEVICE_CONNECTION_STATE_CHANGE)                \
  X(NID_DIALOG_CLOSED)                                 \
  X(NID_DIALOG_CLOSING)                                \
  X(NID_DROPDOWN_OPENING)                              \
  X(NID_EDIT_COPY_REQ)                                 \
  X(NID_EDIT_CUT_REQ)                                  \
  X(NID_EDIT_DELETE_REQ)                               \
  X(NID_EDIT_PASTE_REQ)                                \
  X(NID_ENABLED_CONDITION_CHANGE)                      \
  X(NID_GRAPH_POINT_MOVED)                             \
  X(NID_HAS_FOCUS_CONDITION_CHANGE)                    \
  X(NID_HOVER_CONDITION_CHANGE)                        \
  X(NID_IDLE)                                          \
  X(NID_INSERT_LOOK_REQ)                               \
  X(NID_ITEMS_CLEARED)                                 \
  X(NID_ITEM_ACTIVATED)                                \
  X(NID_ITEM_CHECKBOX_CLICKED)                         \
  X(NID_ITEM_CHECK_CHANGE)                             \
  X(NID_ITEM_CONTROL_CREATED)                          \
  X(NID_ITEM_DOUBLE_CLICKED)                           \
  X(NID_ITEM_EDITED)                                   \
  X(NID_ITEM_HOVER_CONDITION_CHANGE)                   \
  X(NID_ITEM_LEFT_DRAG_CONDITION_CHANGE)               \
  X(NID_ITEM_RIGHT_CLICK)                              \
  X(NID_LEFT_CLICK)                                    \
  X(NID_LEFT_DRAG_CONDITION_CHANGE)                    \
  X(NID_MENU_FILE_EXPORT)                              \
  X(NID_MENU_GOTO_CHILD)                               \
  X(NID_MENU_GOTO_CONTROL)                             \
  X(NID_MENU_GOTO_PARENT)                              \
  X(NID_MENU_GOTO_STRING_TABLE_EDITOR)                 \
  X(NID_MENU_IMPORT_STRING_TABLES)                     \
  X(NID_MIDDLE_CLICK)                                  \
  X(NID_MIDDLE_DRAG_CONDITION_CHANGE)                  \
  X(NID_MOUSE_DOWN)                                    \
  X(NID_MOUSE_MOVE)                                    \
  X(NID_MOUSE_UP)                                      \
  X(NID_OPEN_APP_EDITOR_REQ)                           \
  X(NID_PARAM_MODULE_CHANGE_REQ)                       \
  X(NID_PARAM_MODULE_STATE_CHANGE)                     \
  X(NID_REMOTE_DEVICE_LIST_CHANGE)                     \
  X(NID_REMOVE_LOOK_REQ)                               \
  X(NID_RENAME_COMPONENT)                              \
  X(NID_RIGHT_CLICK)                                   \
  X(NID_RIGHT_DRAG_CONDITION_CHANGE)                   \
  X(NID_SAMPLE_RATE_CHANGE)                            \
  X(NID_SAMPLE_RATE_CHANGED)                           \
  X(NID_SCROLL_OFFSET_CHANGE)                          \
  X(NID_SELECTION_CHANGE)                              \
  X(NID_SELECT_ALL_FIFO_PANEL_REQ)                     \
  X(NID_SET_STATUS_TEXT)                               \
  X(NID_SIBLING_KEY)                                   \
  X(NID_SIMULATE_CLICK)                                \
  X(NID_TAB_BECOMING_UNSELECTED)                       \
  X(NID_TAB_BUTTON_CLICKED)                            \
  X(NID_TAB_SELECTED)                                  \
  X(NID_TEXTBOX_TEXT_CHANGE)                           \
  X(NID_TEXTBOX_VALIDATED)                             \
  X(NID_TEXTBOX_VALIDATING)                            \
  X(NID_VALUE_CHANGE)                                  \
  X(NID_VALUE_CHANGE_CAPTURE)                          \
  X(NID_VALUE_CHANGE_KEY_DOWN)                         \
  X(NID_VALUE_CHANGE_KEY_UP)                           \
  X(NID_VISIBLITY_CONDITION_CHANGE)

// The # operator takes the argument's spelling before any macro expansion, and the empty u""
// beside it makes the joined literal char16_t text. NID_IDLE thus becomes an array of 9 units, the
// 8 letters and the terminating zero, and a name's text cannot drift from its identifier. The
// inline keyword gives the whole program one array for each name; constexpr alone would give every
// translation unit its own copy at its own address. The definition carries its own semicolon
// because the list puts no separator between its entries.
#define ZQ_DEFINE_NOTIFICATION_NAME(name) inline constexpr char16_t name[] = u"" #name;
// One constant is defined here for each entry, so a new name is added in the list and nowhere
// else. A name entered twice stops the build, since the second expansion would redefine the same
// array. This expansion has to stand before kNotificationNames, whose initializer uses each
// constant by name and stores a pointer to that same array, not a second copy of the text.
ZQ_NOTIFICATION_NAMES(ZQ_DEFINE_NOTIFICATION_NAME)
#undef ZQ_DEFINE_NOTIFICATION_NAME

#define ZQ_LIST_NOTIFICATION_NAME(name) name,
inline constexpr const char16_t* kNotificationNames[] = {
    ZQ_NOTIFICATION_NAMES(ZQ_LIST_NOTIFICATION_NAME)};
#undef ZQ_LIST_NOTIFICATION_NAME

// The array's bytes are divided by the bytes of one pointer, so the count follows the list with no
// number to keep in step: with 8-byte pointers, 656 / 8 gives 82. This works because
// kNotificationNames is still an array here; in a function that received it as a pointer, the same
// division would give 1. Valid indexes run from 0, NID_APP_EDITS_EXPORTED, to
// kNotificationNameCount - 1, which is 81, NID_VISIBLITY_CONDITION_CHANGE.
inline constexpr size_t kNotificationNameCount =
    sizeof(kNotificationNames) / sizeof(kNotificationNames[0]);
// An entry added or lost by accident stops the build here. A deliberate change to the list must
// also change the number in the condition and in the message. The length alone is tested:
// replacing one name with another, or moving an entry out of code-unit order, still compiles. In
// that order a capital letter comes before the underscore, which is why NID_ITEMS_CLEARED stands
// ahead of NID_ITEM_ACTIVATED.
static_assert(kNotificationNameCount == 82, "the system uses 82 notification names");

}  // namespace ZQ
