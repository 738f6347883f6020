-- A demo pasture (id 1) with pens, feeds, formulas, mixers and a driver, a
-- demo user, and catalogue statements that read them. Loaded once by
-- scripts/run into an empty database.

-- Demo login: admin / tmrd-demo (change it on a real farm).
INSERT INTO role (id, pastureid, name, enable) VALUES (1, 1, '管理员', 1);
INSERT INTO `user` (pastureid, username, password, name, roleid, enable, createdon)
VALUES (1, 'admin', MD5('tmrd-demo'), '演示管理员', 1, 1, NOW());

INSERT INTO tmr (pastureid, tname, eqcode, imei, tcolor, maxstirfeed, tclassid, enable) VALUES
  (1, '1号车', 'TMR01', '860000000000001', '#3a7bd5', 12000, 1, 1),
  (1, '2号车', 'TMR02', '860000000000002', '#e8731c', 10000, 1, 1),
  (1, '3号车', NULL, NULL, '#2e9c5a', 8000, 2, 0);

INSERT INTO driver (pastureid, drivercode, drivername) VALUES (1, 'D001', '张师傅'), (1, 'D002', '李师傅');

-- 36 pens, so that paging has something to page through.
INSERT INTO bar (pastureid, bcode, bname, enable)
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 36)
SELECT 1, CONCAT('B', LPAD(i, 3, '0')), CONCAT(i, '号牛舍'), IF(i % 12 = 0, 0, 1) FROM n;

INSERT INTO feed (pastureid, feedcode, fname, fclass, uprice, dry, allowratio) VALUES
  (1, 'F01', '玉米青贮', '粗饲料', 0.45, 0.300, 3.00),
  (1, 'F02', '苜蓿干草', '粗饲料', 2.80, 0.880, 2.00),
  (1, 'F03', '燕麦草', '粗饲料', 2.20, 0.900, 2.00),
  (1, 'F04', '压片玉米', '精饲料', 2.60, 0.860, 1.50),
  (1, 'F05', '豆粕', '精饲料', 3.90, 0.880, 1.00),
  (1, 'F06', '全棉籽', '精饲料', 3.10, 0.900, 1.00),
  (1, 'F07', '预混料', '添加剂', 6.50, 0.950, NULL),
  (1, 'F08', '水', '其他', 0.00, 0.000, NULL);

INSERT INTO feedtemplet (pastureid, tcode, tname, ccname, tcolor, fttypeid, fttype) VALUES
  (1, 'T01', '高产牛配方', '高产牛', '#d9534f', 1, '主料'),
  (1, 'T02', '中产牛配方', '中产牛', '#f0ad4e', 1, '主料'),
  (1, 'T03', '干奶牛配方', '干奶牛', '#5bc0de', 1, '主料'),
  (1, 'T04', '育成牛配方', '育成牛', '#5cb85c', 1, '主料'),
  (1, 'T05', '补料', NULL, NULL, 0, '补料');

INSERT INTO apisql (sqlname, sqlstr, params, ENABLE, remark) VALUES
  ('demoCatalogue', 'SELECT sqlname, params, remark FROM apisql WHERE ENABLE>0 ORDER BY sqlname', NULL, 1,
   'every active statement of the catalogue'),
  ('demoErrMsg', 'SELECT err, msg FROM err_msg WHERE err LIKE CONCAT(''%'', ?, ''%'') ORDER BY err', 'keyword', 1,
   'operator messages whose error text holds a keyword'),
  ('getBarList', 'SELECT id, bcode, bname, enable FROM bar WHERE pastureid = ? ORDER BY id', 'pastureid', 1,
   'pens of a pasture'),
  ('getFeedList', 'SELECT id, feedcode, fname, fclass, uprice, dry, allowratio FROM feed WHERE pastureid = ? ORDER BY id',
   'pastureid', 1, 'feeds of a pasture'),
  ('getFeedtempletList', 'SELECT id, tcode, tname, ccname, tcolor, fttype FROM feedtemplet WHERE pastureid = ? ORDER BY id',
   'pastureid', 1, 'formulas of a pasture'),
  ('getTmrList', 'SELECT id, tname, eqcode, maxstirfeed, tcolor, enable FROM tmr WHERE pastureid = ? ORDER BY id',
   'pastureid', 1, 'mixers of a pasture'),
  ('getMyPastureBars', 'SELECT b.id, b.bname FROM bar b JOIN `user` u ON u.pastureid = b.pastureid WHERE u.username = ? AND b.enable = 1 ORDER BY b.id',
   'jwt_username', 1, 'pens of the logged-in user''s pasture');

INSERT INTO err_msg (err, msg) VALUES
  ('Duplicate entry :uk_apisql_sqlname''', '该语句名称已存在');

-- Menus of the front end and which role sees which: a tree read and a relation editor.
CREATE TABLE IF NOT EXISTS menu (
  id       BIGINT NOT NULL PRIMARY KEY,
  parentid BIGINT NOT NULL DEFAULT 0,
  name     VARCHAR(50) NOT NULL,
  path     VARCHAR(100) NULL,
  sort     INT NOT NULL DEFAULT 0,
  KEY idx_menu_parent (parentid, sort)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS role_menu (
  roleid BIGINT NOT NULL,
  menuid BIGINT NOT NULL,
  PRIMARY KEY (roleid, menuid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

INSERT INTO menu (id, parentid, name, path, sort) VALUES
  (1, 0, '基础数据', '/base', 1), (2, 0, '饲喂计划', '/plan', 2), (3, 0, '报表', '/report', 3),
  (11, 1, '牛舍', '/base/bar', 1), (12, 1, '饲料', '/base/feed', 2), (13, 1, '配方', '/base/formula', 3),
  (21, 2, '装料计划', '/plan/load', 1), (22, 2, '撒料计划', '/plan/drop', 2),
  (31, 3, '准确率', '/report/accuracy', 1), (311, 31, '按配方', '/report/accuracy/formula', 1),
  (312, 31, '按日期', '/report/accuracy/day', 2);
INSERT INTO role_menu (roleid, menuid) SELECT 1, id FROM menu;

-- Equipment with its upkeep calendar for the current month.
CREATE TABLE IF NOT EXISTS equipment (
  id        BIGINT NOT NULL PRIMARY KEY,
  pastureid BIGINT NOT NULL,
  eqname    VARCHAR(50) NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
INSERT INTO equipment (id, pastureid, eqname) VALUES (1, 1, '1号搅拌车'), (2, 1, '2号搅拌车');
INSERT INTO seviceplan (id, pastureid, eqId, month, upkeepName) VALUES
  (1, 1, 1, DATE_FORMAT(NOW(), '%Y-%m'), '更换刀片'), (2, 1, 2, DATE_FORMAT(NOW(), '%Y-%m'), '润滑保养');
INSERT INTO bigupkeep (seviceplanId, plantime, flowCompeleted, pushbackId) VALUES
  (1, DATE_FORMAT(NOW(), '%Y-%m-05'), '2', 'P1'),
  (1, DATE_FORMAT(NOW(), '%Y-%m-20'), '0', 'P2'),
  (2, DATE_FORMAT(NOW(), '%Y-%m-12'), '0', 'P3');

-- Feed weighings: a header with its lines, written in one batch.
CREATE TABLE IF NOT EXISTS weighing (
  id        BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  pastureid BIGINT NOT NULL,
  emp       VARCHAR(50) NULL,
  createdon DATETIME NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE IF NOT EXISTS weighingline (
  id        BIGINT NOT NULL PRIMARY KEY,
  weighingid BIGINT NOT NULL,
  feedid    BIGINT NOT NULL,
  qty       DECIMAL(10,2) NOT NULL,
  KEY idx_weighingline_header (weighingid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

INSERT INTO apisql (sqlname, sqlstr, params, ENABLE, remark) VALUES
  ('getMenuTree', 'SELECT m.id, m.name, m.path, (SELECT COUNT(*) FROM menu c WHERE c.parentid = m.id) AS haschildren FROM menu m WHERE m.parentid = ? ORDER BY m.sort',
   'id', 1, 'one level of the menu tree below a parent id (idname id)'),
  ('getRoleMenuTree', 'SELECT m.id, m.name, m.path, (SELECT COUNT(*) FROM menu c WHERE c.parentid = m.id) AS haschildren FROM menu m JOIN role_menu rm ON rm.menuid = m.id JOIN `user` u ON u.roleid = rm.roleid WHERE u.username = ? AND m.parentid = ? ORDER BY m.sort',
   'jwt_username,id', 1, 'the logged-in user''s menus below a parent id (idname id)'),
  ('insertFeed', 'INSERT INTO feed (id, pastureid, feedcode, fname, fclass, uprice, dry) VALUES (?, ?, ?, ?, ?, ?, ?)',
   'snowid,pastureid,feedcode,fname,fclass,uprice,dry', 1, 'a new feed with a generated id'),
  ('updateFeedPrice', 'UPDATE feed SET uprice = ? WHERE id = ? AND pastureid = ?', 'uprice,id,pastureid', 1,
   'the unit price of a feed'),
  ('insertWeighing', 'INSERT INTO weighing (pastureid, emp, createdon) VALUES (?, ?, NOW())', 'pastureid,emp', 1,
   'a weighing header (batch node of type e)'),
  ('insertWeighingLine', 'INSERT INTO weighingline (id, weighingid, feedid, qty) VALUES (?, ?, ?, ?)',
   'snowid,weighingid,feedid,qty', 1, 'a weighing line (child node of type e)'),
  ('checkFeedExists', 'SELECT IF(COUNT(*) = 0, CONCAT(''饲料不存在: '', ?), '''') AS vmsg FROM feed WHERE id = ?',
   'feedid,feedid', 1, 'validation node: fails the batch for an unknown feed'),
  ('getWeighings', 'SELECT id, pastureid, emp, createdon FROM weighing WHERE pastureid = ? ORDER BY id DESC', 'pastureid', 1,
   'weighing headers (page rows of GetArrList with name1 getWeighingLines)'),
  ('getWeighingLines', 'SELECT l.id, l.feedid, f.fname, l.qty FROM weighingline l LEFT JOIN feed f ON f.id = l.feedid WHERE l.weighingid = ? ORDER BY l.id',
   'id', 1, 'lines of one weighing'),
  ('getEquipmentList', 'SELECT id, eqname FROM equipment WHERE pastureid = ? ORDER BY id', 'pastureid', 1,
   'equipment rows of the upkeep calendar');

INSERT INTO sql_new (`sql`) VALUES
  ('CREATE TABLE IF NOT EXISTS bar (id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY, pastureid BIGINT NOT NULL, bname VARCHAR(50) NOT NULL) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE IF NOT EXISTS feed (id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY, pastureid BIGINT NOT NULL, fname VARCHAR(50) NOT NULL) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;');

-- Loading plans: 3 shifts, 4 mixers in service, 40 pens fed 5 main formulas,
-- the high-yield pens also a supplementary one. Pen details are the demand
-- generation turns into loads (POST /authdata/autogeneration).
INSERT INTO tmr (pastureid, tname, eqcode, imei, tcolor, maxstirfeed, tclassid, enable) VALUES
  (1, '4号车', 'TMR04', '860000000000004', '#8e44ad', 8500, 2, 1),
  (1, '5号车', 'TMR05', '860000000000005', '#16a085', 6000, 3, 1);
INSERT INTO bar (pastureid, bcode, bname, enable)
WITH RECURSIVE n(i) AS (SELECT 37 UNION ALL SELECT i + 1 FROM n WHERE i < 40)
SELECT 1, CONCAT('B', LPAD(i, 3, '0')), CONCAT(i, '号牛舍'), 1 FROM n;
INSERT INTO feedtemplet (pastureid, tcode, tname, ccname, tcolor, fttypeid, fttype) VALUES
  (1, 'T06', '围产牛配方', '围产牛', '#9b59b6', 1, '主料');
UPDATE feedtemplet SET tcolor = '#777777' WHERE pastureid = 1 AND tcode = 'T05';

INSERT INTO sysopt (pastureid, inforname, inforvalue, remark) VALUES
  (1, 'times', '3', 'shifts per day'),
  (1, 'isEnableSupplyFeed', '1', 'list supplementary formulas in the drop-plan view');

-- Pens 1-12 high yield, 13-22 mid yield, 23-30 heifers, 31-36 dry, 37-40 close-up.
-- Pens are numbered by their code (ids need not be contiguous).
INSERT INTO feedp (pastureid, barid, barname, ftid, ptsfid, ccount, ratio, ccountratio)
SELECT 1, b.id, b.bname,
       (SELECT id FROM feedtemplet WHERE pastureid = 1 AND tcode =
          CASE WHEN b.n <= 12 THEN 'T01' WHEN b.n <= 22 THEN 'T02' WHEN b.n <= 30 THEN 'T04'
               WHEN b.n <= 36 THEN 'T03' ELSE 'T06' END),
       IF(b.n <= 16, (SELECT id FROM feedtemplet WHERE pastureid = 1 AND tcode = 'T05'), 0),
       40 + (b.id * 7) % 30, 100, 40 + (b.id * 7) % 30
FROM (SELECT id, bname, CAST(SUBSTRING(bcode, 2) AS UNSIGNED) AS n FROM bar WHERE pastureid = 1) b
WHERE b.n <= 40;

-- The formulas' feed lines, in kg per counted cow a day (52.5, 45.3, 28.6,
-- 24.2 and 31.8 in all); a pen's demand is that times its counted cows, plus
-- a tenth as supplement where it has a supplementary formula.
INSERT INTO ftdetail (id, pastureid, ftid, fid, fname, fweight, sort)
SELECT ft.id * 10 + l.sort, 1, ft.id, f.id, f.fname, l.kg, l.sort
FROM (SELECT 'T01' tcode, 'F01' fcode, 38.0 kg, 1 sort UNION ALL SELECT 'T01', 'F04', 14.5, 2 UNION ALL
      SELECT 'T02', 'F01', 34.0, 1 UNION ALL SELECT 'T02', 'F04', 11.3, 2 UNION ALL
      SELECT 'T03', 'F03', 20.0, 1 UNION ALL SELECT 'T03', 'F05', 4.2, 2 UNION ALL
      SELECT 'T04', 'F01', 22.0, 1 UNION ALL SELECT 'T04', 'F02', 6.6, 2 UNION ALL
      SELECT 'T06', 'F01', 25.0, 1 UNION ALL SELECT 'T06', 'F05', 6.8, 2) l
JOIN feedtemplet ft ON ft.pastureid = 1 AND ft.tcode = l.tcode
JOIN feed f ON f.pastureid = 1 AND f.feedcode = l.fcode;
UPDATE feedp fp SET
  fp.ftweight = fp.ccountratio * (SELECT SUM(fweight) FROM ftdetail WHERE ftdetail.ftid = fp.ftid),
  fp.supplyweight = IF(fp.ptsfid > 0, ROUND(fp.ccountratio * (SELECT SUM(fweight) FROM ftdetail WHERE ftdetail.ftid = fp.ftid) / 10, 2), 0)
WHERE fp.pastureid = 1;
UPDATE feedp SET feedweight = ftweight + supplyweight WHERE pastureid = 1;

-- A pen's daily ration split 40/35/25 over the shifts (tratio, in percent);
-- the supplementary formula is 10 % of it where the pen has one.
INSERT INTO fpdetail (id, pastureid, barid, times, ptid, ptsid, weight, ptsrate, cowcount, tratio, ccountradio)
WITH RECURSIVE s(t) AS (SELECT 1 UNION ALL SELECT t + 1 FROM s WHERE t < 3)
SELECT fp.barid * 10 + s.t, 1, fp.barid, s.t, fp.ftid, fp.ptsfid,
       ROUND((40 + (fp.barid * 7) % 30) *
             CASE ft.tcode WHEN 'T01' THEN 52.5 WHEN 'T02' THEN 45.3 WHEN 'T04' THEN 28.6
                           WHEN 'T03' THEN 24.2 ELSE 31.8 END *
             CASE s.t WHEN 1 THEN 0.40 WHEN 2 THEN 0.35 ELSE 0.25 END, 2),
       IF(fp.ptsfid > 0, 0.1, 0), 40 + (fp.barid * 7) % 30, CASE s.t WHEN 1 THEN 40 WHEN 2 THEN 35 ELSE 25 END, 100
FROM feedp fp JOIN feedtemplet ft ON ft.id = fp.ftid CROSS JOIN s WHERE fp.pastureid = 1;

-- The standing plan (what generation makes, and what a day plan is copied
-- from): per formula and shift one load on 1号车 holding every pen's main
-- part (fttype 1), and the supplementary part (fttype 0) of the pens that
-- have a supplementary formula.
INSERT INTO lpplan (id, pastureid, tmrid, tmrname, sort, sel, times, ftid, ftname, maxweight, sumweight, sumcowcount,
                    display)
SELECT 8000 + ft.id * 10 + d.times, 1, 1, '1号车', ft.id, 1, d.times, ft.id, ft.tname,
       CEIL(SUM(d.weight) / 1000) * 1000, SUM(d.weight), SUM(d.cowcount),
       CONCAT(ft.tname, CASE d.times WHEN 1 THEN '第一班' WHEN 2 THEN '第二班' ELSE '第三班' END)
FROM fpdetail d JOIN feedtemplet ft ON ft.id = d.ptid WHERE d.pastureid = 1 GROUP BY ft.id, d.times;
INSERT INTO lpplandtl1 (pastureid, lppid, barid, barname, fpdid, fttype, lweight, sort, tmrid, tmrname, cowcount,
                        ccountradio, background)
SELECT 1, 8000 + d.ptid * 10 + d.times, d.barid, b.bname, d.id, part.fttype,
       ROUND(IF(part.fttype = 1, 1 - d.ptsrate, d.ptsrate) * d.weight, 2), d.ptid, 1, '1号车', d.cowcount,
       d.ccountradio, ft.tcolor
FROM fpdetail d JOIN bar b ON b.id = d.barid JOIN feedtemplet ft ON ft.id = d.ptid
JOIN (SELECT 1 fttype UNION ALL SELECT 0) part ON part.fttype = 1 OR d.ptsid > 0
WHERE d.pastureid = 1;

-- Today's plan: the pens' demand copied for the date; in shifts 1 and 2 one
-- load per formula holding every pen's main part (shift 3 still open), and
-- shift 1 of the high-yield formula as already sent to its mixer.
INSERT INTO feedpdate (pastureid, barid, barname, ftid, ftname, ptsfid, ccount, `date`)
SELECT fp.pastureid, fp.barid, fp.barname, fp.ftid, ft.tname, fp.ptsfid, 40 + (fp.barid * 7) % 30, CURDATE()
FROM feedp fp JOIN feedtemplet ft ON ft.id = fp.ftid WHERE fp.pastureid = 1;
INSERT INTO fpdetaildate (id, pastureid, barid, times, ptid, ptsid, weight, ptsrate, ptuse, ptsuse, cowcount,
                          ccountradio, tratio, `date`)
SELECT id, pastureid, barid, times, ptid, ptsid, weight, ptsrate, IF(times < 3, ROUND((1 - ptsrate) * weight, 2), 0), 0, cowcount,
       ccountradio, tratio, CURDATE() FROM fpdetail WHERE pastureid = 1;
INSERT INTO lpplandate (id, pastureid, tmrid, tmrname, sort, sel, times, ftid, ftname, maxweight, display, `date`)
SELECT 9000 + ft.id * 10 + d.times, 1, 1, '1号车', ft.id, 1, d.times, ft.id, ft.tname,
       CEIL(SUM(ROUND((1 - d.ptsrate) * d.weight, 2)) / 1000) * 1000,
       CONCAT(ft.tname, CASE d.times WHEN 1 THEN '第一班' WHEN 2 THEN '第二班' ELSE '第三班' END), CURDATE()
FROM fpdetaildate d JOIN feedtemplet ft ON ft.id = d.ptid
WHERE d.pastureid = 1 AND d.`date` = CURDATE() AND d.times < 3 GROUP BY ft.id, d.times;
INSERT INTO lpplandtl1date (pastureid, lppid, barid, barname, fpdid, fttype, lweight, sort, tmrid, tmrname,
                            ccountradio, background, `date`)
SELECT 1, 9000 + d.ptid * 10 + d.times, d.barid, b.bname, d.id, 1, ROUND((1 - d.ptsrate) * d.weight, 2), d.ptid, 1,
       '1号车', d.ccountradio, ft.tcolor, CURDATE()
FROM fpdetaildate d JOIN bar b ON b.id = d.barid JOIN feedtemplet ft ON ft.id = d.ptid
WHERE d.pastureid = 1 AND d.`date` = CURDATE() AND d.times < 3;
INSERT INTO downloadedplan (pastureid, pid, mydate, projname, sort, times, templetname, tempid, havebutton)
SELECT 1, id, CURDATE(), display, sort, times, ftname, ftid, 1 FROM lpplandate
WHERE pastureid = 1 AND `date` = CURDATE() AND times = 1 AND ftid = (SELECT id FROM feedtemplet WHERE tcode = 'T01');

-- A year of feeding until yesterday, for the reports and charts: each main
-- formula mixed and dropped in three shifts a day, with the weights a mixer
-- reports (a few percent off the plan), milk records and dry-matter
-- measurements once a week, and each pen's left-over feed every day. The
-- variation is arithmetic, not random, so every demo shows the same numbers.
SET SESSION max_recursive_iterations = 1000;
CREATE TEMPORARY TABLE demo_days (n INT NOT NULL PRIMARY KEY, day DATE NOT NULL);
INSERT INTO demo_days
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 365)
SELECT i, CURDATE() - INTERVAL i DAY FROM n;

-- What the formulas are made of, kg as fed per cow and day.
CREATE TEMPORARY TABLE demo_recipe (tcode VARCHAR(10) NOT NULL, feedcode VARCHAR(10) NOT NULL, w DECIMAL(10,3) NOT NULL);
INSERT INTO demo_recipe VALUES
  ('T01', 'F01', 25), ('T01', 'F02', 4), ('T01', 'F03', 1.5), ('T01', 'F04', 5), ('T01', 'F05', 3.5),
  ('T01', 'F06', 1.5), ('T01', 'F07', 0.5), ('T01', 'F08', 4),
  ('T02', 'F01', 22), ('T02', 'F02', 2.5), ('T02', 'F03', 2), ('T02', 'F04', 3.5), ('T02', 'F05', 2.5),
  ('T02', 'F06', 1), ('T02', 'F07', 0.4), ('T02', 'F08', 3),
  ('T03', 'F01', 12), ('T03', 'F03', 5), ('T03', 'F05', 1), ('T03', 'F07', 0.3), ('T03', 'F08', 2),
  ('T04', 'F01', 15), ('T04', 'F03', 3), ('T04', 'F04', 1.5), ('T04', 'F05', 1), ('T04', 'F07', 0.2), ('T04', 'F08', 2),
  ('T05', 'F04', 5), ('T05', 'F05', 4), ('T05', 'F07', 1),
  ('T06', 'F01', 15), ('T06', 'F02', 1), ('T06', 'F03', 4), ('T06', 'F04', 2.5), ('T06', 'F05', 1.5),
  ('T06', 'F07', 0.4), ('T06', 'F08', 2);
INSERT INTO ftdetaildate (pastureid, `date`, ftid, fid, fname, fweight, version, preftid)
SELECT 1, dd.day, ft.id, f.id, f.fname, r.w, 1, 0
FROM demo_recipe r
JOIN feedtemplet ft ON ft.pastureid = 1 AND ft.tcode = r.tcode
JOIN feed f ON f.pastureid = 1 AND f.feedcode = r.feedcode
CROSS JOIN (SELECT day FROM demo_days UNION ALL SELECT CURDATE()) dd;

INSERT INTO feedpdate (pastureid, barid, barname, ftid, ftname, ptsfid, ccount, `date`)
SELECT fp.pastureid, fp.barid, fp.barname, fp.ftid, ft.tname, fp.ptsfid, 40 + (fp.barid * 7) % 30, dd.day
FROM feedp fp JOIN feedtemplet ft ON ft.id = fp.ftid CROSS JOIN demo_days dd WHERE fp.pastureid = 1;

-- One load per main formula and shift: 06:00, 13:00 and 18:00 and a few minutes.
-- Loads before yesterday count as sent to the partner platform already.
INSERT INTO downloadedplan (id, pastureid, pid, mydate, projname, lweight, sort, times, templetname, tempid, tversion,
                            lpplantype, intime, tmrtname, isuse, iscompleted, havebutton)
SELECT 1000000 + dd.n * 100 + ft.id * 4 + w.times, 1, 9000 + ft.id * 10 + w.times, dd.day,
       CONCAT(ft.tname, CASE w.times WHEN 1 THEN '第一班' WHEN 2 THEN '第二班' ELSE '第三班' END),
       w.total, ft.id, w.times, ft.tname, ft.id, 1, 0,
       dd.day + INTERVAL (CASE w.times WHEN 1 THEN 360 WHEN 2 THEN 780 ELSE 1080 END + (ft.id * 9) % 40) MINUTE,
       CONCAT(ft.id % 4 + 1, '号车'), IF(dd.day < CURDATE() - INTERVAL 1 DAY, 1, 0), 1, 1
FROM (SELECT ptid, times, SUM(ROUND((1 - ptsrate) * weight, 2)) total FROM fpdetail WHERE pastureid = 1
      GROUP BY ptid, times) w
JOIN feedtemplet ft ON ft.id = w.ptid
CROSS JOIN demo_days dd;

-- Its ingredient lines as planned and as loaded (within -3 % … +3 %; every
-- 53rd load got four times its water, a line the driver cancelled), one in
-- five loaded by hand.
INSERT INTO downloadplandtl1 (pastureid, pid, fid, fname, sort, type, lweight, actualweightminus, feedallowratio, `date`)
SELECT d.pastureid, d.id, f.id, f.fname, f.id, 0, ROUND(d.lweight * r.fweight / t.total, 2),
       ROUND(d.lweight * r.fweight / t.total *
             IF(f.feedcode = 'F08' AND d.id % 53 = 0, 4.2, 1 + ((d.id * 31 + f.id * 17) % 61 - 30) / 1000), 2),
       ROUND(d.lweight * r.fweight / t.total * IFNULL(f.allowratio, 2) / 100, 2), d.mydate
FROM downloadedplan d
JOIN ftdetaildate r ON r.pastureid = d.pastureid AND r.ftid = d.tempid AND r.`date` = d.mydate AND r.version = d.tversion
JOIN (SELECT pastureid, ftid, `date`, SUM(fweight) total FROM ftdetaildate GROUP BY pastureid, ftid, `date`) t
  ON t.pastureid = r.pastureid AND t.ftid = r.ftid AND t.`date` = r.`date`
JOIN feed f ON f.id = r.fid
WHERE d.id >= 1000000;
INSERT INTO downloadplandtl1_exec (pastureid, pid, fid, fname, sort, type, lweight, actualweightminus, feedallowratio,
                                   buttontype, intime, `date`)
SELECT l.pastureid, l.pid, l.fid, l.fname, l.sort, l.type, l.lweight, l.actualweightminus, l.feedallowratio,
       IF((l.pid + l.fid) % 5 = 0, 2, 1), d.intime + INTERVAL (l.sort * 4) MINUTE, l.`date`
FROM downloadplandtl1 l JOIN downloadedplan d ON d.id = l.pid WHERE l.pid >= 1000000;
UPDATE downloadedplan d
JOIN (SELECT pid, SUM(actualweightminus) loaded FROM downloadplandtl1_exec WHERE pid >= 1000000 GROUP BY pid) x
  ON x.pid = d.id
SET d.iweight = x.loaded;

-- The drops into the pens, from 35 minutes after the start.
INSERT INTO downloadplandtl2 (pastureid, pid, fbarid, fname, cowclassid, sort, type, lweight, actualweightminus,
                              intime, `date`)
SELECT d.pastureid, d.id, fpd.barid, b.bname, d.tempid, fpd.barid, 0, ROUND((1 - fpd.ptsrate) * fpd.weight, 2),
       ROUND((1 - fpd.ptsrate) * fpd.weight * (1 + ((d.id * 13 + fpd.barid * 7) % 31 - 15) / 1000), 2),
       d.intime + INTERVAL (35 + (fpd.barid % 20) * 3) MINUTE, d.mydate
FROM downloadedplan d
JOIN fpdetail fpd ON fpd.pastureid = d.pastureid AND fpd.ptid = d.tempid AND fpd.times = d.times
JOIN bar b ON b.id = fpd.barid
WHERE d.id >= 1000000;

-- Weekly milk records (and one a year ago, so every day has one before it)
-- and dry-matter measurements; the left-over feed of every pen and day.
INSERT INTO barmilk (pastureid, barid, barname, productdate, product, cowsum, cowclass, bigcowclass)
SELECT 1, fp.barid, fp.barname, dd.day,
       CASE ft.tcode WHEN 'T01' THEN 34 + ((fp.barid * 3 + dd.n) % 9) * 0.5
                     WHEN 'T02' THEN 25 + ((fp.barid * 3 + dd.n) % 9) * 0.5 ELSE 0 END,
       40 + (fp.barid * 7) % 30, ft.ccname,
       CASE ft.tcode WHEN 'T01' THEN '泌乳牛' WHEN 'T02' THEN '泌乳牛' WHEN 'T04' THEN '青年牛' ELSE '干奶牛' END
FROM feedp fp JOIN feedtemplet ft ON ft.id = fp.ftid JOIN demo_days dd ON dd.n % 7 = 0 OR dd.n = 365
WHERE fp.pastureid = 1;
INSERT INTO ftdry (pastureid, barid, operatetime, actweight)
SELECT 1, fp.barid, dd.day, 0.46 + ((fp.barid + dd.n) % 7) * 0.01
FROM feedp fp JOIN demo_days dd ON dd.n % 7 = 3 OR dd.n = 365 WHERE fp.pastureid = 1;
INSERT INTO barfeedremain (pastureid, barid, remaindate, remain)
SELECT pastureid, fbarid, `date`,
       ROUND(SUM(actualweightminus) * (0.02 + ((fbarid + DATEDIFF(CURDATE(), `date`)) % 5) * 0.005), 2)
FROM downloadplandtl2 WHERE pid >= 1000000 GROUP BY pastureid, fbarid, `date`;

-- The nutrients of the feeds, per kg of dry matter: net energy for lactation
-- in MJ, the rest in percent; forage marks the roughage.
CREATE TABLE IF NOT EXISTS demo_feed_nutrients (
  feedid BIGINT NOT NULL PRIMARY KEY,
  forage TINYINT NOT NULL DEFAULT 0,
  nel    DECIMAL(6,2) NOT NULL DEFAULT 0,
  cp     DECIMAL(6,2) NOT NULL DEFAULT 0,
  ca     DECIMAL(6,2) NOT NULL DEFAULT 0,
  p      DECIMAL(6,2) NOT NULL DEFAULT 0,
  fat    DECIMAL(6,2) NOT NULL DEFAULT 0,
  starch DECIMAL(6,2) NOT NULL DEFAULT 0,
  ndf    DECIMAL(6,2) NOT NULL DEFAULT 0,
  adf    DECIMAL(6,2) NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
INSERT INTO demo_feed_nutrients (feedid, forage, nel, cp, ca, p, fat, starch, ndf, adf)
SELECT f.id, f.fclass = '粗饲料', v.nel, v.cp, v.ca, v.p, v.fat, v.starch, v.ndf, v.adf
FROM feed f JOIN (
  SELECT 'F01' code, 6.4 nel, 8.0 cp, 0.25 ca, 0.22 p, 3.0 fat, 30 starch, 45 ndf, 26 adf UNION ALL
  SELECT 'F02', 5.4, 18.5, 1.40, 0.25, 2.0, 2, 40, 31 UNION ALL
  SELECT 'F03', 4.8, 8.5, 0.30, 0.20, 2.5, 5, 58, 35 UNION ALL
  SELECT 'F04', 8.2, 9.0, 0.03, 0.28, 4.0, 70, 9, 3 UNION ALL
  SELECT 'F05', 8.0, 48.0, 0.35, 0.70, 1.5, 2, 12, 7 UNION ALL
  SELECT 'F06', 8.5, 23.0, 0.16, 0.60, 19.0, 1, 45, 35 UNION ALL
  SELECT 'F07', 0, 0, 15.0, 5.0, 0, 0, 0, 0 UNION ALL
  SELECT 'F08', 0, 0, 0, 0, 0, 0, 0, 0) v ON v.code = f.feedcode
WHERE f.pastureid = 1;

-- A pen's day: cows, feed dropped, left over, and the milk of its latest
-- record while lactating.
CREATE OR REPLACE VIEW demo_pen_day AS
SELECT fp.pastureid, fp.`date`, fp.ftid, fp.barid, fp.ccount cows,
       IFNULL((SELECT SUM(d2.actualweightminus) FROM downloadplandtl2 d2
               JOIN downloadedplan d ON d.pastureid = d2.pastureid AND d.id = d2.pid
               WHERE d2.pastureid = fp.pastureid AND d2.fbarid = fp.barid AND d2.`date` = fp.`date`
                 AND d.tempid = fp.ftid), 0) fed,
       IFNULL((SELECT SUM(bf.remain) FROM barfeedremain bf
               WHERE bf.pastureid = fp.pastureid AND bf.barid = fp.barid AND bf.remaindate = fp.`date`), 0) remain,
       IFNULL((SELECT bm.product * bm.cowsum FROM barmilk bm
               WHERE bm.pastureid = fp.pastureid AND bm.barid = fp.barid AND bm.productdate <= fp.`date`
                 AND bm.bigcowclass = '泌乳牛' ORDER BY bm.productdate DESC LIMIT 1), 0) milk
FROM feedpdate fp;

-- A formula's nutrients per kg as fed on a day (percentages of dry matter
-- where the name says DM), from its composition of that day.
CREATE OR REPLACE VIEW demo_formula_nutrition AS
SELECT ftd.pastureid, ftd.`date`, ftd.ftid,
       ROUND(SUM(ftd.fweight * f.dry) / SUM(ftd.fweight), 3) dry,
       ROUND(SUM(ftd.fweight * f.dry * n.forage) / SUM(ftd.fweight), 3) cdry,
       ROUND(SUM(ftd.fweight * f.dry * n.nel) / SUM(ftd.fweight), 3) nm,
       ROUND(SUM(ftd.fweight * f.dry * n.nel) / SUM(ftd.fweight) / 3.138, 3) nuint,
       ROUND(SUM(ftd.fweight * f.dry * n.nel) / SUM(ftd.fweight * f.dry) / 4.184, 3) nmd,
       ROUND(SUM(ftd.fweight * f.dry * n.cp) * 10 / SUM(ftd.fweight), 3) cp,
       ROUND(SUM(ftd.fweight * f.dry * n.cp) / SUM(ftd.fweight * f.dry), 3) cpd,
       ROUND(SUM(ftd.fweight * f.dry * n.ca) * 10 / SUM(ftd.fweight), 3) ca,
       ROUND(SUM(ftd.fweight * f.dry * n.ca) / SUM(ftd.fweight * f.dry), 3) cad,
       ROUND(SUM(ftd.fweight * f.dry * n.p) * 10 / SUM(ftd.fweight), 3) p,
       ROUND(SUM(ftd.fweight * f.dry * n.p) / SUM(ftd.fweight * f.dry), 3) pd,
       ROUND(SUM(ftd.fweight * f.dry * n.fat) / SUM(ftd.fweight * f.dry), 3) fat,
       ROUND(SUM(ftd.fweight * f.dry * n.starch) / SUM(ftd.fweight * f.dry), 3) starch,
       ROUND(SUM(ftd.fweight * f.dry * n.ndf) / SUM(ftd.fweight * f.dry), 3) ndf,
       ROUND(SUM(ftd.fweight * f.dry * n.ndf * n.forage) / SUM(ftd.fweight * f.dry), 3) cndf,
       ROUND(SUM(ftd.fweight * f.dry * n.adf) / SUM(ftd.fweight * f.dry), 3) adf,
       ROUND(SUM(ftd.fweight * f.dry * n.forage) * 100 / SUM(ftd.fweight * f.dry), 3) jcrate,
       ROUND(SUM(ftd.fweight * f.uprice) / SUM(ftd.fweight), 3) uprice,
       ROUND(SUM(ftd.fweight * f.uprice) / SUM(ftd.fweight * f.dry), 3) upriced
FROM ftdetaildate ftd
JOIN feed f ON f.pastureid = ftd.pastureid AND f.id = ftd.fid
JOIN demo_feed_nutrients n ON n.feedid = f.id
GROUP BY ftd.pastureid, ftd.`date`, ftd.ftid;

-- The same with the day's rates: Hrate kg fed and Srate kg eaten per cow;
-- feed cost per kg of milk and milk (4 % and 3.5 % fat corrected, at 3.8 %
-- fat) per kg of dry matter eaten.
CREATE OR REPLACE VIEW demo_formula_day AS
SELECT n.*, i.cows, i.fed, i.remain, i.milk,
       ROUND(i.fed / i.cows, 3) Hrate,
       ROUND((i.fed - i.remain) / i.cows, 3) Srate,
       ROUND(n.uprice * i.fed / NULLIF(i.milk, 0), 3) kprice,
       ROUND(i.milk * 0.97 / NULLIF((i.fed - i.remain) * n.dry, 0), 3) trans4f,
       ROUND(i.milk * 1.049 / NULLIF((i.fed - i.remain) * n.dry, 0), 3) trans35f
FROM demo_formula_nutrition n
JOIN (SELECT pastureid, `date`, ftid, SUM(cows) cows, SUM(fed) fed, SUM(remain) remain, SUM(milk) milk
      FROM demo_pen_day GROUP BY pastureid, `date`, ftid) i
  ON i.pastureid = n.pastureid AND i.`date` = n.`date` AND i.ftid = n.ftid;

-- Daily requirements of an average cow of each class. Names in the formulas
-- are the group's figures: 体重 (kg), 产量 (kg milk), 标准乳 (4 % fat corrected
-- milk), 日增重 (kg a day), 怀孕天数, 温度 (°C) ….
INSERT INTO tb_formula_d (cowclass, nutrition, formula, `type`, note) VALUES
  ('泌乳牛', '干物质', '(0.062*Mathpow(体重,0.75)+0.40*标准乳)*(温度>25?0.95:1)', 1, NULL),
  ('泌乳牛', '能量', '0.293*Mathpow(体重,0.75)+3.14*标准乳', 1, NULL),
  ('泌乳牛', '粗蛋白', '4.6*Mathpow(体重,0.75)+85*标准乳', 1, NULL),
  ('泌乳牛', '钙', '6*体重/100+4.5*标准乳', 1, NULL),
  ('泌乳牛', '磷', '4.5*体重/100+3*标准乳', 1, NULL),
  ('泌乳牛', '脂肪', '产量>35?5.5:4.5', 1, NULL),
  ('泌乳牛', '淀粉', '产量>30?26:22', 1, NULL),
  ('泌乳牛', 'NDF %DM', '产量>30?30:33', 1, NULL),
  ('泌乳牛', 'ADF %DM', '产量>30?19:21', 1, NULL),
  ('泌乳牛', '粗料比例', '产量>30?45:55', 1, NULL),
  ('泌乳牛', '粗料中的NDF %DM', '21', 1, NULL),
  ('泌乳牛', '饲料转化效率，标准乳/干物质', '1.5', 1, NULL),
  ('泌乳牛', '饲料转化效率，标准乳/干物质3.5', '1.55', 1, NULL),
  ('干奶牛', '干物质', '0.02*体重+(怀孕天数>250?-1:0)', 1, NULL),
  ('干奶牛', '能量', '0.293*Mathpow(体重,0.75)+(怀孕天数>250?12:6)', 1, NULL),
  ('干奶牛', '粗蛋白', '4.6*Mathpow(体重,0.75)+(怀孕天数>250?400:200)', 1, NULL),
  ('干奶牛', '钙', '6*体重/100+(怀孕天数>250?20:10)', 1, NULL),
  ('干奶牛', '磷', '4.5*体重/100+(怀孕天数>250?10:5)', 1, NULL),
  ('干奶牛', 'NDF %DM', '40', 1, NULL),
  ('干奶牛', 'ADF %DM', '28', 1, NULL),
  ('干奶牛', '粗料比例', '75', 1, NULL),
  ('青年牛', '干物质', '0.025*体重+日增重', 1, NULL),
  ('青年牛', '能量', '0.293*Mathpow(体重,0.75)+日增重*25', 1, NULL),
  ('青年牛', '粗蛋白', '4.6*Mathpow(体重,0.75)+日增重*350', 1, NULL),
  ('青年牛', '钙', '6*体重/100+日增重*20', 1, NULL),
  ('青年牛', '磷', '4.5*体重/100+日增重*10', 1, NULL),
  ('青年牛', 'NDF %DM', '45', 1, NULL),
  ('青年牛', '粗料比例', '80', 1, NULL);

-- Report statements (POST /authdata/GetReportform with "name" and
-- "parammaps"), the ration judgement's statements, and the order lists every
-- report reads.
INSERT INTO apisql (sqlname, sqlstr, params, ENABLE, remark) VALUES
  ('getFeednameSort', 'SELECT fname FROM feed WHERE pastureid = ? AND fclass <> ''添加剂'' ORDER BY id', 'pastureid', 1,
   'the feed columns of the download plan, in the farm''s order'),
  ('getFeednameSort2', 'SELECT fname feedname FROM feed WHERE pastureid = ? ORDER BY id', 'pastureid', 1,
   'the feed columns of the material report, in the farm''s order'),
  ('getAccuracyFT', 'SELECT d.templetname 名称, DATE_FORMAT(d.mydate, ''%Y-%m-%d'') 日期, ROUND(IF(SUM(de.lweight)>SUM(de.actualweightminus),SUM(de.actualweightminus)/SUM(de.lweight),SUM(de.lweight)/SUM(de.actualweightminus))*100,2) 准确率 FROM downloadedplan d JOIN downloadplandtl1_exec de ON de.pastureid = d.pastureid AND de.pid = d.id WHERE d.pastureid = ? AND d.mydate BETWEEN ? AND ? AND d.lpplantype IN (0,1,2,5) AND de.type = 0 GROUP BY d.tempid, d.mydate ORDER BY d.tempid, d.mydate',
   'pastureid,startTime,stopTime', 1, 'loading accuracy per formula and day (series)'),
  ('getAccuraa', 'SELECT DATE_FORMAT(d.mydate, ''%Y-%m-%d'') 日期, ROUND(IF(SUM(de.lweight)>SUM(de.actualweightminus),SUM(de.actualweightminus)/SUM(de.lweight),SUM(de.lweight)/SUM(de.actualweightminus))*100,2) field1, SUM(de.lweight) field2, SUM(de.actualweightminus) field3, COUNT(DISTINCT d.id) field4 FROM downloadedplan d JOIN downloadplandtl1_exec de ON de.pastureid = d.pastureid AND de.pid = d.id WHERE d.pastureid = ? AND d.mydate BETWEEN ? AND ? AND d.lpplantype IN (0,1,2,5) AND de.type = 0 GROUP BY d.mydate ORDER BY d.mydate',
   'pastureid,startTime,stopTime', 1, 'loading accuracy per day: accuracy, planned, loaded, loads (columns)'),
  ('getFeedEffSL', 'SELECT b.bname 名称, DATE_FORMAT(bf.remaindate, ''%Y-%m-%d'') 日期, ROUND(bf.remain / (SELECT SUM(d2.actualweightminus) FROM downloadplandtl2 d2 WHERE d2.pastureid = bf.pastureid AND d2.fbarid = bf.barid AND d2.`date` = bf.remaindate) * 100, 2) 准确率 FROM barfeedremain bf JOIN bar b ON b.id = bf.barid WHERE bf.pastureid = ? AND bf.remaindate BETWEEN ? AND ? ORDER BY bf.barid, bf.remaindate',
   'pastureid,startTime,stopTime', 1, 'left-over feed per pen and day, percent of the feed dropped (series)'),
  ('getFeedEffHL', 'SELECT DATE_FORMAT(d.mydate, ''%Y-%m-%d'') 日期, ROUND(AVG((SELECT UNIX_TIMESTAMP(MAX(de.intime)) FROM downloadplandtl1_exec de WHERE de.pastureid = d.pastureid AND de.pid = d.id) - UNIX_TIMESTAMP(d.intime)) / 60, 2) field1, COUNT(*) field2 FROM downloadedplan d WHERE d.pastureid = ? AND d.mydate BETWEEN ? AND ? AND d.lpplantype IN (0,1) GROUP BY d.mydate ORDER BY d.mydate',
   'pastureid,startTime,stopTime', 1, 'mean minutes of mixing per load, loads per day (columns)'),
  ('getMaterialReport', 'SELECT d.templetname fname, de.fname feedname, ''配方'' typestr, SUM(de.lweight) lweight, SUM(de.actualweightminus) actualweightminus, SUM(de.actualweightminus) - SUM(de.lweight) diff, ROUND((SUM(de.actualweightminus) - SUM(de.lweight)) / SUM(de.lweight) * 100, 2) diffrate FROM downloadedplan d JOIN downloadplandtl1_exec de ON de.pastureid = d.pastureid AND de.pid = d.id WHERE d.pastureid = ? AND d.mydate BETWEEN ? AND ? AND de.type = 0 GROUP BY d.tempid, de.fid ORDER BY d.tempid, de.fid',
   'pastureid,startTime,stopTime', 1, 'feeds planned and loaded per formula (material table)'),
  ('getMaterialReportsum', 'SELECT d.templetname fname, SUM(de.lweight) lweight, SUM(de.actualweightminus) actualweightminus FROM downloadedplan d JOIN downloadplandtl1_exec de ON de.pastureid = d.pastureid AND de.pid = d.id WHERE d.pastureid = ? AND d.mydate BETWEEN ? AND ? AND de.type = 0 GROUP BY d.tempid ORDER BY d.tempid',
   'pastureid,startTime,stopTime', 1, 'totals per formula of getMaterialReport'),
  ('getPriceAnalysis', 'SELECT d.templetname fname, de.fname feedname, ''配方'' typestr, ROUND(SUM(de.lweight * f.uprice), 2) lweight, ROUND(SUM(de.actualweightminus * f.uprice), 2) actualweightminus FROM downloadedplan d JOIN downloadplandtl1_exec de ON de.pastureid = d.pastureid AND de.pid = d.id JOIN feed f ON f.pastureid = de.pastureid AND f.id = de.fid WHERE d.pastureid = ? AND d.mydate BETWEEN ? AND ? AND de.type = 0 GROUP BY d.tempid, de.fid ORDER BY d.tempid, de.fid',
   'pastureid,startTime,stopTime', 1, 'cost of the feeds planned and loaded per formula (price table)'),
  ('judgenurFTReport', 'SELECT ft.tname, d.* FROM demo_formula_day d JOIN feedtemplet ft ON ft.id = d.ftid WHERE d.pastureid = ? AND d.`date` = ? ORDER BY d.ftid',
   'pastureid,date', 1, 'nutrition summary of every formula fed on a day'),
  ('judgenurFTReportDetail', 'SELECT ft.tname, d.* FROM demo_formula_day d JOIN feedtemplet ft ON ft.id = d.ftid WHERE d.pastureid = ? AND d.`date` = ? AND d.ftid = ?',
   'pastureid,date,ftid', 1, 'nutrition of one formula on a day'),
  ('downloadPlan', 'SELECT d.projname, d.tmrtname, de.fname, de.lweight, d.lweight sumlweight FROM downloadedplan d JOIN downloadplandtl1 de ON de.pastureid = d.pastureid AND de.pid = d.id WHERE d.pastureid = ? AND d.mydate = ? ORDER BY d.times, d.sort, de.sort',
   'pastureid,date', 1, 'the loads of a day with their feeds'),
  ('downloadPlanSFJD', 'SELECT d.projname, d.tmrtname, de.fname, de.lweight, d.lweight sumlweight FROM downloadedplan d JOIN downloadplandtl1 de ON de.pastureid = d.pastureid AND de.pid = d.id WHERE d.pastureid = ? AND d.mydate = ? AND d.times = ? ORDER BY d.sort, de.sort',
   'pastureid,date,times', 1, 'the loads of one shift, side feeds first'),
  ('countfl', 'SELECT COUNT(DISTINCT de.fid) flcount FROM downloadedplan d JOIN downloadplandtl1 de ON de.pastureid = d.pastureid AND de.pid = d.id JOIN feed f ON f.id = de.fid WHERE d.pastureid = ? AND d.mydate = ? AND f.fclass = ''添加剂''',
   'pastureid,date', 1, 'side feeds (additives) in a day''s plan'),
  ('getFTNur', 'SELECT * FROM demo_formula_day WHERE pastureid = ? AND ftid = ? AND `date` = ?', 'pastureid,ftid,date', 1,
   'a formula''s nutrients per kg as fed on a day (ration judgement)'),
  ('getFTWeight', 'SELECT ROUND(SUM(fed) / SUM(cows), 3) actualweightminus FROM demo_pen_day WHERE pastureid = ? AND ftid = ? AND `date` = ? AND (IFNULL(?, '''') = '''' OR barid = ?) UNION ALL SELECT ROUND(SUM(fed - remain) / SUM(cows), 3) FROM demo_pen_day WHERE pastureid = ? AND ftid = ? AND `date` = ? AND (IFNULL(?, '''') = '''' OR barid = ?)',
   'pastureid,ftid,date,barid,barid,pastureid,ftid,date,barid,barid', 1,
   'kg fed, then kg eaten, per cow of a formula (or of one pen) on a day'),
  ('getbmdetaillist', 'SELECT bm.bigcowclass, bm.cowclass, bm.product, bm.cowsum, IF(bm.bigcowclass = ''泌乳牛'', 3.8, 0) fat, IF(bm.bigcowclass = ''泌乳牛'', 3.2, 0) pro, IF(bm.bigcowclass = ''泌乳牛'', 4.9, 0) lactose, IF(bm.bigcowclass = ''青年牛'', 380, 650) bw, IF(bm.bigcowclass = ''青年牛'', 0.8, 0) dayw, IF(bm.bigcowclass = ''泌乳牛'', 150, 0) avgdim, CASE bm.bigcowclass WHEN ''干奶牛'' THEN 260 WHEN ''泌乳牛'' THEN 90 ELSE 0 END dayspre, IF(bm.bigcowclass = ''青年牛'', 14, 52) avgmonthage, IF(bm.bigcowclass = ''青年牛'', 0, 2.4) fetal, 18 tem FROM barmilk bm WHERE bm.pastureid = ? AND bm.barid = ? AND bm.productdate <= ? ORDER BY bm.productdate DESC LIMIT 1',
   'pastureid,barid,date', 1, 'the figures of a pen''s cows from its latest milk record (pen judgement)');

-- A custom chart over the loads (each formula's loaded weight over the last
-- 30 days) on a dashboard; the listing statement of the dashboards.
INSERT INTO chart (id, pastureid, cname, statue, emp, opratetime, content, sourceid)
VALUES (1, 1, '近30天各配方上料量', 0, '演示管理员', NOW(),
        CONCAT('{"dataSrc":"downloadedplan","selectedDimension":[{"Column":"templetname"}],',
               '"selectedCalcul":[{"calculFunc":"SUM","Column":"iweight"},{"calculFunc":"COUNT","Column":"id"}],',
               '"filters":[{"filteCol":"mydate","filterOperator":">=","value":{"value1":"',
               CURDATE() - INTERVAL 30 DAY, '"}}],"orderByStrs":["iweight desc"],"limit":10}'),
        'downloadedplan');
INSERT INTO dashboard (id, pastureid, dname, chartids, content) VALUES (1, 1, '饲喂总览', '1', NULL);
INSERT INTO apisql (sqlname, sqlstr, params, ENABLE, remark) VALUES
  ('getDashboards', 'SELECT id dashboard_id, dname, content, chartids FROM dashboard WHERE pastureid = ? ORDER BY id',
   'pastureid', 1, 'the dashboards of a pasture with their charts (POST /authdata/Dashboards)'),
  ('getCharts', 'SELECT id, cname, content FROM chart WHERE pastureid = ? ORDER BY id', 'pastureid', 1,
   'the custom charts of a pasture');

-- Files and pictures: the record statements the uploads name (header optname
-- of /authdata/upload/:id/:name and /authdata/uploaderimage; the terminals'
-- pictures always "insertcustompic"), and the listings that find them again.
INSERT INTO apisql (sqlname, sqlstr, params, ENABLE, remark) VALUES
  ('insertdoc', 'INSERT INTO eq_doc (pastureid, dictid, docname, newdocname, docpath, filesize, username, createdon) VALUES (1, ?, ?, ?, ?, ?, ?, NOW())',
   'dictid,docname,newdocname,docpath,filesize,username', 1, 'a document uploaded through /authdata/upload/:id/:name'),
  ('equipmentpic', 'INSERT INTO eq_pic (pastureid, picname, newpicname, picpath, username, createdon) VALUES (1, ?, ?, ?, ?, NOW())',
   'picname,newpicname,picpath,username', 1, 'a picture of the equipment (optname and sub-directory equipmentpic)'),
  ('insertcustompic', 'INSERT INTO eq_pic (pastureid, picname, newpicname, picpath, pfid, optid, catchtime, picclass, projuctid, username, createdon) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NOW())',
   'pastureid,picname,newpicname,picpath,pfid,optid,catchtime,picclass,projuctid,username', 1,
   'a picture a mixer terminal took'),
  ('getDocs', 'SELECT id, docname, newdocname, docpath, filesize, username, createdon FROM eq_doc WHERE pastureid = ? ORDER BY id DESC',
   'pastureid', 1, 'documents of a pasture'),
  ('getPics', 'SELECT id, picname, newpicname, picpath, picclass, createdon FROM eq_pic WHERE pastureid = ? ORDER BY id DESC',
   'pastureid', 1, 'pictures of a pasture'),
  ('deletePic', 'DELETE FROM eq_pic WHERE id = ? AND pastureid = ?', 'id,pastureid', 1,
   'a picture''s record (POST /authdata/removeimage with params [id, pastureid])');

-- Importing feeds from a workbook (docs/import-feeds.xlsx, sheet 饲料): a code
-- already on record refuses its row, a new one is inserted.
INSERT INTO apisql (sqlname, sqlstr, params, ENABLE, remark) VALUES
  ('checkFeedImport', 'SELECT IF(COUNT(*) > 0, CONCAT(''饲料编码已存在: '', ?), '''') msg FROM feed WHERE pastureid = ? AND feedcode = ?',
   '饲料编码,pastureid,饲料编码', 1, 'import: refuses a feed code already on record'),
  ('importFeed', 'INSERT INTO feed (id, pastureid, feedcode, fname, fclass, uprice, dry) VALUES (?, ?, ?, ?, ?, ?, ?)',
   'snowid,pastureid,饲料编码,饲料名称,类别,单价,干物质', 1, 'import: one feed of the workbook');

-- Terminal logins of the demo's drivers, every day: 张师傅 (D001) starts on
-- 1号车 and 4号车, 李师傅 (D002) on 2号车, at 05:30; at 12:30 the two swap
-- 1号车 and 2号车, so the afternoon and evening loads of those mixers are the
-- other driver's. 3号车 has no terminal: its loads count under "unknown".
INSERT INTO emprecord (pastureid, imei, empid, empcode, empname, `TYPE`, recordtime)
SELECT 1, t.imei, dr.id, dr.drivercode, dr.drivername, 1, dd.day + INTERVAL s.minutes MINUTE
FROM (SELECT '1号车' tname, 'D001' code, 330 minutes UNION ALL SELECT '4号车', 'D001', 330
      UNION ALL SELECT '2号车', 'D002', 330 UNION ALL SELECT '1号车', 'D002', 750
      UNION ALL SELECT '2号车', 'D001', 750) s
JOIN tmr t ON t.pastureid = 1 AND t.tname = s.tname
JOIN driver dr ON dr.pastureid = 1 AND dr.drivercode = s.code
CROSS JOIN (SELECT day FROM demo_days UNION ALL SELECT CURDATE()) dd;

-- Feed stock: counts and deliveries over the year, scaled to each feed's use
-- over the last 14 days (u a day): a count of 25 u every 30 days and a
-- delivery of 7 u every 7 days. Since the last count (30 days ago) each feed
-- has taken 4 deliveries and 29 days of use: 25 + 28 − 29 = 24 days of stock,
-- about 26 days of cover. 豆粕 missed its last three deliveries: 25 + 7 − 29 = 3
-- days of stock, about 3 days of cover, the one feed that runs low.
CREATE TEMPORARY TABLE demo_feed_use (feedid BIGINT NOT NULL PRIMARY KEY, daily DECIMAL(12,2) NOT NULL);
INSERT INTO demo_feed_use
SELECT fid, ROUND(SUM(actualweightminus) / 14, 2) FROM downloadplandtl1_exec
WHERE pastureid = 1 AND type = 0 AND `date` >= CURDATE() - INTERVAL 14 DAY GROUP BY fid;
INSERT INTO feedstock (id, pastureid, feedid, kind, `date`, weight, note, createdby)
SELECT 7000000 + u.feedid * 1000 + dd.n, 1, u.feedid, 'count', dd.day, ROUND(25 * u.daily), '月末盘点', 'admin'
FROM demo_feed_use u JOIN demo_days dd ON dd.n % 30 = 0;
INSERT INTO feedstock (id, pastureid, feedid, kind, `date`, weight, note, createdby)
SELECT 7500000 + u.feedid * 1000 + dd.n, 1, u.feedid, 'delivery', dd.day, ROUND(7 * u.daily), '到货', 'admin'
FROM demo_feed_use u JOIN feed f ON f.id = u.feedid JOIN demo_days dd ON dd.n % 7 = 0
WHERE NOT (f.feedcode = 'F05' AND dd.n < 28);
