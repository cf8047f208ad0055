// Importing recordings and transcripts.
