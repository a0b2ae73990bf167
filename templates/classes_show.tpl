{{define "title"}}Class {{.Class.Name}}{{end}}
{{define "current-classes"}} aria-current="true"{{end}}
{{define "content"}}
<div class="section-head">
  <h1>Class {{.Class.Name}}</h1>
  <a class="button" href="/classes/{{.Class.ID}}/update">Edit</a>
</div>
<dl class="record">
  <dt>Coordinator</dt>
  <dd>{{with .Class.Coordinator}}{{if .ID}}<a href="/teachers/{{.ID}}">{{.Name}} {{.Surname}}</a>{{else}}<span class="muted">none</span>{{end}}{{end}}</dd>
  <dt>Minuter</dt>
  <dd>{{with .Class.Minuter}}{{if .ID}}<a href="/teachers/{{.ID}}">{{.Name}} {{.Surname}}</a>{{else}}<span class="muted">none</span>{{end}}{{end}}</dd>
  <dt>Weekly hours</dt>
  <dd data-weekly-hours>{{.WeeklyHours}}</dd>
</dl>
<h2>Teachers</h2>
{{if .Teachers}}
<table>
  <thead><tr><th scope="col">Teacher</th><th scope="col">Subjects</th></tr></thead>
  <tbody>
  {{range .Teachers}}
    <tr>
      <th scope="row"><a href="/teachers/{{.ID}}">{{.Surname}} {{.Name}}</a></th>
      <td>{{range $i, $s := .Subjects}}{{if $i}}, {{end}}<a href="/subjects/{{$s.ID}}">{{$s.Name}}</a>{{end}}</td>
    </tr>
  {{end}}
  </tbody>
</table>
{{else}}
<p class="muted">No teacher teaches in this class.</p>
{{end}}
<section aria-labelledby="hours-heading">
  <div class="section-head">
    <h2 id="hours-heading">Weekly hours by subject</h2>
    <a href="/activities?class={{.Class.ID}}">Activities of this class</a>
  </div>
  {{if .HoursBySubject}}
  <table>
    <thead><tr><th scope="col">Subject</th><th scope="col" class="number">Weekly hours</th></tr></thead>
    <tbody>
    {{range .HoursBySubject}}
      <tr>
        <th scope="row">{{if .Subject.ID}}<a href="/subjects/{{.Subject.ID}}">{{.Subject.Name}}</a>{{else}}<span class="muted">a deleted subject</span>{{end}}</th>
        <td class="number">{{.Hours}}</td>
      </tr>
    {{end}}
    </tbody>
    <tfoot><tr><th scope="row">Total</th><td class="number">{{.WeeklyHours}}</td></tr></tfoot>
  </table>
  {{else}}
  <p class="muted">No activities in this class.</p>
  {{end}}
</section>
<p><a href="/classes">All classes</a></p>
{{end}}
