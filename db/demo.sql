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
INSERT INTO feedp (pastureid, barid, barname, ftid, ptsfid)
SELECT 1, b.id, b.bname,
       (SELECT id FROM feedtemplet WHERE pastureid = 1 AND tcode =
          CASE WHEN b.n <= 12 THEN 'T01' WHEN b.n <= 22 THEN 'T02' WHEN b.n <= 30 THEN 'T04'
               WHEN b.n <= 36 THEN 'T03' ELSE 'T06' END),
       IF(b.n <= 16, (SELECT id FROM feedtemplet WHERE pastureid = 1 AND tcode = 'T05'), 0)
FROM (SELECT id, bname, CAST(SUBSTRING(bcode, 2) AS UNSIGNED) AS n FROM bar WHERE pastureid = 1) b
WHERE b.n <= 40;

-- A pen's daily ration split 40/35/25 over the shifts; the supplementary
-- formula is 10 % of it where the pen has one.
INSERT INTO fpdetail (id, pastureid, barid, times, ptid, ptsid, weight, ptsrate, cowcount, ccountradio, tratio)
WITH RECURSIVE s(t) AS (SELECT 1 UNION ALL SELECT t + 1 FROM s WHERE t < 3)
SELECT fp.barid * 10 + s.t, 1, fp.barid, s.t, fp.ftid, fp.ptsfid,
       ROUND((40 + (fp.barid * 7) % 30) *
             CASE ft.tcode WHEN 'T01' THEN 52.5 WHEN 'T02' THEN 45.3 WHEN 'T04' THEN 28.6
                           WHEN 'T03' THEN 24.2 ELSE 31.8 END *
             CASE s.t WHEN 1 THEN 0.40 WHEN 2 THEN 0.35 ELSE 0.25 END, 2),
       IF(fp.ptsfid > 0, 0.1, 0), 40 + (fp.barid * 7) % 30, CASE s.t WHEN 1 THEN 0.4 WHEN 2 THEN 0.35 ELSE 0.25 END, 1
FROM feedp fp JOIN feedtemplet ft ON ft.id = fp.ftid CROSS JOIN s WHERE fp.pastureid = 1;

-- Today's plan: the pens' demand copied for the date; in shifts 1 and 2 one
-- load per formula holding every pen's main part (shift 3 still open), and
-- shift 1 of the high-yield formula as already sent to its mixer.
INSERT INTO feedpdate (pastureid, barid, barname, ftid, ptsfid, `date`)
SELECT pastureid, barid, barname, ftid, ptsfid, CURDATE() FROM feedp WHERE pastureid = 1;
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
