{{define "base" -}}
<!DOCTYPE html>
<html lang="it">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>{{block "title" .}}Orvane{{end}} · Orvane</title>
  <link rel="stylesheet" href="/css/orvane.css">
  <script src="/js/orvane.js" defer></script>
  <script src="/js/layout.js" defer></script>
  <script type="module" src="/js/lists.js"></script>
</head>
<body>
  <a class="skip" href="#main">Skip to content</a>
  <header class="top">
    <a class="brand" href="/">Orvane</a>
    <button type="button" class="menu-button" data-menu-button aria-controls="menu" aria-expanded="true" hidden>Menu</button>
    <div class="menu" id="menu">
      <nav aria-label="Main">
        <ul>
          <li><a href="/"{{block "current-dashboard" .}}{{end}}>Dashboard</a></li>
          <li><a href="/teachers"{{block "current-teachers" .}}{{end}}>Teachers</a></li>
          <li><a href="/classes"{{block "current-classes" .}}{{end}}>Classes</a></li>
          <li><a href="/subjects"{{block "current-subjects" .}}{{end}}>Subjects</a></li>
          <li><a href="/activities"{{block "current-activities" .}}{{end}}>Activities</a></li>
          <li><a href="/school/1"{{block "current-school" .}}{{end}}>School</a></li>
        </ul>
      </nav>
      <a class="logout" href="/logout">Log out</a>
    </div>
  </header>
  <p class="print-head" aria-hidden="true"><span data-print-school>Orvane</span> <span data-print-date></span></p>
  <main id="main">
    {{block "content" .}}{{end}}
  </main>
</body>
</html>
{{- end}}
