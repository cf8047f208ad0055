// Keyboard navigation and the shortcut overlay.
