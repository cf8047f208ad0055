// The AI tools group of the settings sheet.
