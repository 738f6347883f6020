-- Operator accuracy looks up, for each load, the latest terminal login on
-- its mixer before the load: one probe of this index per load. Only an
-- index is added; every row stays as it is.
ALTER TABLE emprecord ADD INDEX IF NOT EXISTS idx_emprecord_terminal (imei, recordtime);
