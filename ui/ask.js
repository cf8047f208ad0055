// The command bar: search, questions and the calendar.
