-- Operator accuracy reads the logins of a pasture's terminals up to a day,
-- by imei and time, to find who was logged in on each load's mixer. Only an
-- index is added; every row stays as it is.
ALTER TABLE emprecord ADD INDEX IF NOT EXISTS idx_emprecord_terminal (imei, recordtime);
