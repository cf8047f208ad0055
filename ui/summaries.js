// Summaries of notes: writing, rewriting in another style and the batch bar.
