-- The mixer's name of an executed load is downloadedplan.tmrtname, the column
-- the terminals and the partner push read ("tName"). Databases made before
-- called it tmrname; the column keeps its rows, only its name changes. A
-- database that has tmrtname already is left as it is.
ALTER TABLE downloadedplan CHANGE COLUMN IF EXISTS tmrname tmrtname VARCHAR(50) NULL;

-- The demo catalogue's download-plan statements read the old name.
UPDATE apisql SET sqlstr = REPLACE(sqlstr, 'd.tmrname tmrtname', 'd.tmrtname')
WHERE sqlstr LIKE '%FROM downloadedplan d %' AND sqlstr LIKE '%d.tmrname tmrtname%';
