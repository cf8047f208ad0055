// Bookmarks of a note and of the recording in progress.
