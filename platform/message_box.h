// message_box.h: the platform layer's message boxes.
#pragma once

// Shows a message box (or writes "title: text" to standard error when no
// display can show one). Returns when the user closed it.
void vren_message_box(const char *title, const char *format, ...) __attribute__((format(printf, 2, 3)));
